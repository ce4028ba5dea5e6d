#include "pkcs11/ModuleState.h"

#include "pkcs11/Pkcs11Session.h"
#include "pkcs11/Pkcs11Slot.h"

#include "Terminal/Foundation/ForkLocks.h"
#include "Terminal/Foundation/LogManager.h"

#include <algorithm>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

// The state exists from load on: the logger (and with it the configuration)
// is set up before the host's first call.
const bool _loaded = (ModuleState::Instance(), true);

// The owner while a child forgets its parent's state; no process has it.
constexpr pid_t Forgetting = 0;

} // namespace

ModuleState& ModuleState::Instance()
{
    static ModuleState state;
    return state;
}

ModuleState::ModuleState()
    : log(Terminal::LogManager::Logger("Pkcs11")), syncLock(std::make_unique<std::recursive_mutex>()), owner(getpid())
{
    // The child of a fork() has only the thread that called it: nothing can
    // enter the module before the state is forgotten. The card library runs
    // the handler once its own locks are free in the child, whichever of our
    // static initialisers comes first. Without room there, the C library
    // runs one that only forgets, perhaps before the card library's locks
    // are free. Either goes when the module is unloaded.
    if (!Terminal::ForkLocks::InChild(&ModuleState::AfterFork))
        pthread_atfork(nullptr, nullptr, &ModuleState::ForgetInChild);
}

void ModuleState::ForgetInChild()
{
    auto& state = Instance();
    state.ForgetInherited();
    state.owner.store(getpid(), std::memory_order_release);
}

void ModuleState::AfterFork()
{
    ForgetInChild();
    Instance().log->Append(Terminal::LogLevel::Debug,
                           "Forked: this process starts without the parent's slots and sessions");
}

ModuleState::~ModuleState()
{
    // A host that unloads without C_Finalize: slots go first, then the
    // sessions, the reader context last.
    slots.clear();
    changedSlots.clear();
    sessions.clear();
    context.reset();
}

void ModuleState::CheckProcess()
{
    const pid_t process = getpid();
    pid_t made = owner.load(std::memory_order_acquire);
    if (made == process)
        return;
    if (made != Forgetting && owner.compare_exchange_strong(made, Forgetting, std::memory_order_acq_rel)) {
        ForgetInherited();
        owner.store(process, std::memory_order_release);
        return;
    }
    while (owner.load(std::memory_order_acquire) != process)
        std::this_thread::yield();
}

void ModuleState::ForgetInherited()
{
    // Kept for good, where nothing ever releases them: releasing would end
    // the parent's PC/SC context and disconnect its cards, and the inherited
    // lock may be held by a thread this process does not have.
    static auto* const inherited = new std::vector<std::shared_ptr<void>>();
    inherited->push_back(std::make_shared<decltype(slots)>(std::move(slots)));
    inherited->push_back(std::make_shared<decltype(sessions)>(std::move(sessions)));
    inherited->push_back(std::move(context));
    inherited->push_back(std::shared_ptr<std::recursive_mutex>(syncLock.release()));
    slots.clear();
    sessions.clear();
    context.reset();
    changedSlots.clear();
    lastSlotId = 0;
    initialised = false;
    // The parent's waiters are not in this process.
    waitingCount = 0;
    syncLock = std::make_unique<std::recursive_mutex>();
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
