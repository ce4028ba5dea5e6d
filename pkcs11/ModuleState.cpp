#include "pkcs11/ModuleState.h"

#include "pkcs11/Pkcs11Session.h"
#include "pkcs11/Pkcs11Slot.h"

#include "Terminal/Foundation/LogManager.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

// The state exists from load on: the logger (and with it the configuration)
// is set up before the host's first call.
const bool _loaded = (ModuleState::Instance(), true);

} // namespace

ModuleState& ModuleState::Instance()
{
    static ModuleState state;
    return state;
}

ModuleState::ModuleState() : log(Terminal::LogManager::Logger("Pkcs11")) {}

ModuleState::~ModuleState()
{
    // A host that unloads without C_Finalize: slots go first, then the
    // sessions, the reader context last.
    slots.clear();
    changedSlots.clear();
    sessions.clear();
    context.reset();
}

std::shared_ptr<Pkcs11Slot> ModuleState::FindSlot(CK_SLOT_ID slotId) const
{
    for (const auto& slot : slots)
        if (slot->GetSlotId() == slotId)
            return slot;
    return nullptr;
}

std::shared_ptr<Pkcs11Session> ModuleState::FindSession(CK_SESSION_HANDLE handle) const
{
    const auto found = sessions.find(handle);
    return found == sessions.end() ? nullptr : found->second;
}

void ModuleState::QueueSlotEvent(CK_SLOT_ID slotId)
{
    if (std::find(changedSlots.begin(), changedSlots.end(), slotId) == changedSlots.end())
        changedSlots.push_back(slotId);
}

CK_SLOT_ID ModuleState::TakeSlotIds()
{
    const CK_SLOT_ID first = lastSlotId + 1;
    lastSlotId += 2;
    return first;
}

void ModuleState::SetContext(std::shared_ptr<Terminal::WinSCard::CardContext> value)
{
    context = std::move(value);
    initialised = context != nullptr;
}

} // namespace Dov::Ziruvorozo::Pkcs11
