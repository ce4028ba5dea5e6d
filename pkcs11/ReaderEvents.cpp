#include "pkcs11/ReaderEvents.h"

#include "pkcs11/ModuleState.h"
#include "pkcs11/Pkcs11Session.h"
#include "pkcs11/Pkcs11Slot.h"

#include "Terminal/Profiles/CardProfiles.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

using Terminal::WinSCard::CardContext;
using Terminal::WinSCard::CardReader;

bool HasReader(const Pkcs11Slot& slot, const std::string& readerName)
{
    const auto& reader = slot.GetReader();
    return reader && reader->GetReaderName() == readerName;
}

// A copy: closing sessions and the events of polls change the slot list.
std::vector<std::shared_ptr<Pkcs11Slot>> SlotsOf(const std::string& readerName)
{
    std::vector<std::shared_ptr<Pkcs11Slot>> found;
    for (const auto& slot : ModuleState::Instance().slots)
        if (HasReader(*slot, readerName))
            found.push_back(slot);
    return found;
}

} // namespace

void ReaderEvents::Start()
{
    auto& module = ModuleState::Instance();
    // Before the first card is made: each family's ATR gives its profile.
    Terminal::RegisterCardProfiles();
    module.lastSlotId = 0;
    module.SetContext(std::make_shared<CardContext>(true, false));
    try {
        // Connected before the readers are enumerated, so that a reader
        // plugged in meanwhile is announced rather than missed.
        module.context->ReaderInserted([](std::string name) { OnReaderInserted(std::move(name), true); });
        module.context->ReaderRemoved([](std::string name) { OnReaderRemoved(std::move(name), true); });
        for (const auto& name : module.context->GetReaderNames())
            OnReaderInserted(name, false);
    } catch (...) {
        // A start that fails leaves no module behind: the host's next
        // C_Initialize starts again from nothing.
        Stop();
        throw;
    }
}

void ReaderEvents::Stop()
{
    auto& module = ModuleState::Instance();
    module.changedSlots.clear();
    module.sessions.clear();
    while (!module.slots.empty())
        module.slots.pop_back();
    module.SetContext(nullptr);
}

std::vector<std::shared_ptr<CardReader>> ReaderEvents::Poll()
{
    return ModuleState::Instance().context->GetReaders();
}

void ReaderEvents::OnReaderInserted(std::string readerName, bool notify)
{
    auto& module = ModuleState::Instance();
    const auto reader = module.context->GetReader(readerName);
    // Gone again before it could be looked up: its removal has been announced.
    if (!reader)
        return;
    if (!SlotsOf(readerName).empty())
        return;
    const CK_SLOT_ID first = module.TakeSlotIds();
    module.slots.push_back(std::make_shared<Pkcs11Slot>(first, reader, "01"));
    module.slots.push_back(std::make_shared<Pkcs11Slot>(first + 1, reader, "02"));
    if (notify) {
        module.QueueSlotEvent(first);
        module.QueueSlotEvent(first + 1);
    }
    if (reader->GetIsCardPresent())
        OnCardInserted(readerName, notify);
    reader->CardInserted.connect([](std::string name) { OnCardInserted(std::move(name), true); });
    reader->CardRemoved.connect([](std::string name) { OnCardRemoved(std::move(name), true); });
}

void ReaderEvents::OnReaderRemoved(std::string readerName, bool notify)
{
    auto& module = ModuleState::Instance();
    const auto leaving = SlotsOf(readerName);
    for (const auto& slot : leaving) {
        C_CloseAllSessions(slot->GetSlotId());
        slot->DeassignReader();
    }
    for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
        const auto at = std::find(module.slots.begin(), module.slots.end(), *it);
        if (at != module.slots.end())
            module.slots.erase(at);
        if (notify)
            module.QueueSlotEvent((*it)->GetSlotId());
    }
}

void ReaderEvents::OnCardInserted(std::string readerName, bool notify)
{
    if (!notify)
        return;
    for (const auto& slot : SlotsOf(readerName))
        ModuleState::Instance().QueueSlotEvent(slot->GetSlotId());
}

void ReaderEvents::OnCardRemoved(std::string readerName, bool notify)
{
    for (const auto& slot : SlotsOf(readerName)) {
        C_CloseAllSessions(slot->GetSlotId());
        if (notify)
            ModuleState::Instance().QueueSlotEvent(slot->GetSlotId());
    }
}

} // namespace Dov::Ziruvorozo::Pkcs11
