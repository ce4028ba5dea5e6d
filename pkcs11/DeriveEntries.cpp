// Key agreement by the card: C_DeriveKey.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

// Runs in the plain frame with no clean-up, so a thrown failure ends no session operation.
// NotChecked means that before C_Initialize the answer is CKR_SESSION_HANDLE_INVALID, from the
// failed look-up.
CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey)
{
    return EntryFrame::Run("C_DeriveKey", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked,
                                      [&](Pkcs11Session& session) { return session.DeriveKey(pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey); });
    });
}

} // extern "C"
