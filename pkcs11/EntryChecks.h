#pragma once

#include "pkcs11/EntryFrame.h"
#include "pkcs11/ModuleState.h"
#include "pkcs11/Pkcs11Session.h"
#include "pkcs11/Pkcs11Slot.h"

namespace Dov::Ziruvorozo::Pkcs11 {

// The frame's two shared look-ups, for use inside the work of EntryFrame::Run.
class EntryChecks {
public:
    enum class Init {
        // Uninitialised: CKR_CRYPTOKI_NOT_INITIALIZED before the look-up.
        Checked,
        // No test: an uninitialised module has no sessions, so the look-up
        // answers CKR_SESSION_HANDLE_INVALID.
        NotChecked,
    };

    // Runs `operation(slot)` on the slot of the ID, after the initialisation
    // check and, when `argumentsBad`, CKR_ARGUMENTS_BAD.
    template <typename Operation>
    static EntryResult OnSlot(CK_SLOT_ID slotId, bool argumentsBad, Operation&& operation)
    {
        auto& module = ModuleState::Instance();
        if (!module.IsInitialised())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (argumentsBad)
            return CKR_ARGUMENTS_BAD;
        const auto slot = module.FindSlot(slotId);
        if (!slot)
            return CKR_SLOT_ID_INVALID;
        return operation(*slot);
    }

    // Runs `operation(session)` on the session of the handle.
    template <typename Operation>
    static EntryResult OnSession(CK_SESSION_HANDLE handle, Init init, Operation&& operation)
    {
        auto& module = ModuleState::Instance();
        if (init == Init::Checked && !module.IsInitialised())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        const auto session = module.FindSession(handle);
        if (!session)
            return CKR_SESSION_HANDLE_INVALID;
        return operation(*session);
    }

    // The whole frame of a call that drives one of the session's operations
    // (`call(session)`): when the frame gives up on the call, the operation
    // of that kind ends with it, as every other failure of the call ends it.
    template <typename Call>
    static CK_RV RunDriving(const char* name, CK_SESSION_HANDLE handle, Init init, Pkcs11Session::Operation operation,
                            Call&& call)
    {
        return EntryFrame::Run(
            name, [&]() -> EntryResult { return OnSession(handle, init, call); }, EntryFrame::LockMode::Held,
            [handle, operation]() {
                if (const auto session = ModuleState::Instance().FindSession(handle))
                    session->EndOperation(operation);
            });
    }
};

} // namespace Dov::Ziruvorozo::Pkcs11
