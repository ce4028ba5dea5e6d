#pragma once

#include "pkcs11/Cryptoki30.h"

#include "Terminal/Foundation/Log.h"
#include "Terminal/WinSCard/CardContext.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace Dov::Ziruvorozo::Pkcs11 {

class Pkcs11Session;
class Pkcs11Slot;

// The module-wide state. Everything but the log, the initialised flag and
// the waiting count is read and changed only under the module lock
// (SyncLock), which every entry point takes (see EntryFrame).
//
// The state belongs to one process. A child made by fork() inherits a copy
// of the parent's: its PC/SC context, reader and card handles, which the
// parent goes on using, and a lock that a thread of the parent may have held
// at the fork, a thread the child does not have. The child therefore starts
// from a fresh module: right after fork(), before any thread of the child
// can enter, the inherited objects are kept aside, never released or
// disconnected, and a new lock takes the place of the inherited one.
struct ModuleState {
    // Made at load; destroyed at unload, slots first and the reader context last.
    static ModuleState& Instance();

    ModuleState(const ModuleState&) = delete;
    ModuleState& operator=(const ModuleState&) = delete;

    // The slot of an ID, or nothing: IDs are looked up, never used as positions.
    std::shared_ptr<Pkcs11Slot> FindSlot(CK_SLOT_ID slotId) const;
    std::shared_ptr<Pkcs11Session> FindSession(CK_SESSION_HANDLE handle) const;
    // Queues a slot event once: an ID already waiting keeps its place.
    void QueueSlotEvent(CK_SLOT_ID slotId);
    // The next two IDs for a new reader's slots. IDs are never handed out
    // twice within one initialisation.
    CK_SLOT_ID TakeSlotIds();

    // For a child made without fork()'s handlers: in a process other than
    // the one that made the state, the state is forgotten first. C_Initialize
    // asks before it takes the lock; threads that meet here at once wait for
    // the one that does it.
    void CheckProcess();
    std::recursive_mutex& SyncLock() { return *syncLock; }

    bool IsInitialised() const { return context != nullptr; }
    // Sets the context and the flag that C_WaitForSlotEvent reads unlocked.
    void SetContext(std::shared_ptr<Terminal::WinSCard::CardContext> value);

    // The logger "Pkcs11"; never null.
    Terminal::Log* log;
    std::shared_ptr<Terminal::WinSCard::CardContext> context;
    std::unordered_map<CK_SESSION_HANDLE, std::shared_ptr<Pkcs11Session>> sessions;
    // Slot IDs with an event not yet reported, oldest first.
    std::vector<CK_SLOT_ID> changedSlots;
    // Every slot, in creation order (a reader's "01" slot before its "02" slot).
    std::vector<std::shared_ptr<Pkcs11Slot>> slots;
    CK_SLOT_ID lastSlotId = 0;
    // Threads inside C_WaitForSlotEvent; C_Finalize waits for none to be left.
    std::atomic<std::uint64_t> waitingCount{0};
    // Mirrors `context != nullptr` for the one test made without the lock.
    std::atomic<bool> initialised{false};

private:
    ModuleState();
    ~ModuleState();

    // The state of a parent process, in a child: kept aside for good.
    void ForgetInherited();
    // Runs in the child of every fork(), before fork() returns there and
    // after the card library has freed its locks (ForkLocks::InChild), so it
    // may log.
    static void AfterFork();
    // AfterFork without the log line, which takes none of the card library's
    // locks: the child handler of pthread_atfork when the card library has
    // no room for AfterFork.
    static void ForgetInChild();

    // Never null; replaced (the old one kept aside) in a child of fork().
    std::unique_ptr<std::recursive_mutex> syncLock;
    // The process the state belongs to; 0 while a child forgets its parent's.
    std::atomic<pid_t> owner;
};

} // namespace Dov::Ziruvorozo::Pkcs11
