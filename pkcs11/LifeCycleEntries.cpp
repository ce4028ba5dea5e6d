// The module's life cycle and its slot list: C_Initialize, C_Finalize,
// C_GetSlotList and C_WaitForSlotEvent.
#include "pkcs11/CallerBuffer.h"
#include "pkcs11/EntryFrame.h"
#include "pkcs11/ModuleState.h"
#include "pkcs11/Pkcs11Slot.h"
#include "pkcs11/ReaderEvents.h"

#include <chrono>
#include <thread>

#include <dlfcn.h>

using namespace Dov::Ziruvorozo::Pkcs11;

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(500);
constexpr auto FinalizeStep = std::chrono::milliseconds(50);

// A waiter counts itself out as its last act, but still has to return
// through the module's code; C_Finalize cannot see that return, and a host
// may unload the module as soon as C_Finalize has returned. Once a thread has
// waited here, the module therefore stays loaded until the process ends.
void StayLoaded()
{
    static const bool kept = [] {
        Dl_info self{};
        if (dladdr(reinterpret_cast<const void*>(&C_WaitForSlotEvent), &self) == 0 || self.dli_fname == nullptr)
            return false;
        // The reference is never given back.
        return dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    static_cast<void>(kept);
}

// Counts a thread in for the whole of its C_WaitForSlotEvent call, so that
// C_Finalize returns only after the last waiter has left the module's work.
class Waiting {
public:
    Waiting()
    {
        StayLoaded();
        ++ModuleState::Instance().waitingCount;
    }
    ~Waiting() { --ModuleState::Instance().waitingCount; }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
};

} // namespace

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs)
{
    // A process made without fork()'s handlers (which start every child of
    // fork() afresh) is told by its id, before the lock is taken.
    ModuleState::Instance().CheckProcess();
    return EntryFrame::Run(
        "C_Initialize",
        [&]() -> EntryResult {
            if (ModuleState::Instance().IsInitialised())
                return CKR_CRYPTOKI_ALREADY_INITIALIZED;
            if (pInitArgs != nullptr) {
                const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
                if (args->pReserved != nullptr)
                    return CKR_ARGUMENTS_BAD;
                // The module locks with its own mutex; it can honour the
                // host's callbacks only when the host also allows OS locking.
                const bool allCallbacks = args->CreateMutex != nullptr && args->DestroyMutex != nullptr &&
                                          args->LockMutex != nullptr && args->UnlockMutex != nullptr;
                if (allCallbacks && (args->flags & CKF_OS_LOCKING_OK) == 0)
                    return CKR_CANT_LOCK;
            }
            ReaderEvents::Start();
            return CKR_OK;
        },
        EntryFrame::LockMode::ReleasedForOk);
}

CK_RV C_Finalize(CK_VOID_PTR pReserved)
{
    return EntryFrame::Run(
        "C_Finalize",
        [&](EntryFrame::Lock& lock) -> EntryResult {
            lock.lock();
            auto& module = ModuleState::Instance();
            if (!module.IsInitialised())
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            if (pReserved != nullptr)
                return CKR_ARGUMENTS_BAD;
            ReaderEvents::Stop();
            lock.unlock();
            // Waiters see the module finalised at their next poll.
            while (module.waitingCount.load() != 0)
                std::this_thread::sleep_for(FinalizeStep);
            return CKR_OK;
        },
        EntryFrame::LockMode::ByWork);
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    return EntryFrame::Run(
        "C_GetSlotList",
        [&]() -> EntryResult {
            auto& module = ModuleState::Instance();
            if (!module.IsInitialised())
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            if (pulCount == nullptr)
                return CKR_ARGUMENTS_BAD;
            ReaderEvents::Poll();
            const auto slots = module.slots;
            std::vector<CK_SLOT_ID> selected;
            for (const auto& slot : slots) {
                const auto reader = slot->GetReader();
                if (tokenPresent == CK_FALSE || (reader && reader->GetIsCardPresent()))
                    selected.push_back(slot->GetSlotId());
            }
            return CallerBuffer::WriteList(selected, pSlotList, pulCount);
        },
        EntryFrame::LockMode::ReleasedForOk);
}

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved)
{
    const Waiting waiting;
    return EntryFrame::Run(
        "C_WaitForSlotEvent",
        [&](EntryFrame::Lock& lock) -> EntryResult {
            auto& module = ModuleState::Instance();
            if (!module.initialised.load())
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            if (pSlot == nullptr || pReserved != nullptr)
                return CKR_ARGUMENTS_BAD;
            for (;;) {
                lock.lock();
                if (!module.IsInitialised())
                    return CKR_CRYPTOKI_NOT_INITIALIZED;
                for (const auto& reader : ReaderEvents::Poll())
                    reader->GetIsCardPresent();
                if (!module.changedSlots.empty()) {
                    const CK_SLOT_ID changed = module.changedSlots.front();
                    module.changedSlots.erase(module.changedSlots.begin());
                    *pSlot = changed;
                    module.log->Append(Dov::Ziruvorozo::Terminal::LogLevel::Debug,
                                       "C_WaitForSlotEvent changed slot id: " + std::to_string(changed));
                    return CKR_OK;
                }
                if ((flags & CKF_DONT_BLOCK) != 0)
                    return CKR_NO_EVENT;
                lock.unlock();
                std::this_thread::sleep_for(PollInterval);
            }
        },
        EntryFrame::LockMode::ByWork);
}

} // extern "C"
