// Opening and closing sessions: C_OpenSession, C_CloseSession,
// C_CloseAllSessions and C_GetSessionInfo.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"
#include "pkcs11/ModuleState.h"
#include "pkcs11/Pkcs11Session.h"
#include "pkcs11/Pkcs11Slot.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

// Opens a session on the slot of slotID; the slot fills phSession and hands the new session object
// back through `session`.
CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                    CK_SESSION_HANDLE_PTR phSession)
{
    return EntryFrame::Run("C_OpenSession", [&]() {
        return EntryChecks::OnSlot(slotID, false, [&](Pkcs11Slot& slot) {
            std::shared_ptr<Pkcs11Session> session;
            const CK_RV result = slot.OpenSession(flags, pApplication, Notify, phSession, session);
            // Only on CKR_OK is the session entered in the module's map under its handle, where
            // C_CloseSession and C_CloseAllSessions later remove it; any other result adds
            // nothing.
            if (result == CKR_OK)
                ModuleState::Instance().sessions[session->GetHandle()] = session;
            return result;
        });
    });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    return EntryFrame::Run("C_CloseSession", [&]() {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, [&](Pkcs11Session& session) {
            auto& module = ModuleState::Instance();
            const auto slot = module.FindSlot(session.GetSlotId());
            // A session whose slot can no longer be found counts as an invalid handle, and its map
            // entry stays.
            if (!slot)
                return CKR_SESSION_HANDLE_INVALID;
            const CK_SESSION_HANDLE handle = session.GetHandle();
            const CK_RV result = slot->CloseSession(handle);
            // The map entry is removed only after the slot has closed the session, so a failed
            // close leaves the handle registered.
            if (result == CKR_OK)
                module.sessions.erase(handle);
            return result;
        });
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    // Unlike the other entries in this file, it passes EntryFrame::LockMode::ReleasedForOk to Run.
    return EntryFrame::Run(
        "C_CloseAllSessions",
        [&]() {
            return EntryChecks::OnSlot(slotID, false, [&](Pkcs11Slot& slot) {
                slot.CloseAllSessions();
                auto& sessions = ModuleState::Instance().sessions;
                // erase returns the next iterator, so the loop never steps from an erased entry;
                // sessions of other slots are kept, and with none of slotID nothing is removed.
                for (auto it = sessions.begin(); it != sessions.end();) {
                    if (it->second->GetSlotId() == slotID)
                        it = sessions.erase(it);
                    else
                        ++it;
                }
                // Once the slot is found, the result is always CKR_OK.
                return CKR_OK;
            });
        },
        EntryFrame::LockMode::ReleasedForOk);
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    return EntryFrame::Run("C_GetSessionInfo", [&]() {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                      [&](Pkcs11Session& session) { return session.GetSessionInfo(pInfo); });
    });
}

} // extern "C"
