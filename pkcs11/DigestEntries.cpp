// Message digests computed by the module: C_DigestInit, C_Digest,
// C_DigestUpdate and C_DigestFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

// NotChecked: before C_Initialize no session is found, so the caller gets
// CKR_SESSION_HANDLE_INVALID and not CKR_CRYPTOKI_NOT_INITIALIZED. A failure thrown here runs no
// clean-up.
CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    return EntryFrame::Run("C_DigestInit", [&]() {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked,
                                      [&](Pkcs11Session& session) { return session.DigestInit(pMechanism); });
    });
}

// Also NotChecked, unlike the Update and Final calls below. A thrown failure, once the frame gives
// up, ends the session's Digest operation.
CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
               CK_ULONG_PTR pulDigestLen)
{
    return EntryChecks::RunDriving("C_Digest", hSession, EntryChecks::Init::NotChecked,
                                   Pkcs11Session::Operation::Digest, [&](Pkcs11Session& session) {
                                       return session.Digest(pData, ulDataLen, pDigest, pulDigestLen);
                                   });
}

// Checked: an uninitialised module answers CKR_CRYPTOKI_NOT_INITIALIZED before the session
// look-up. After an exception the Digest operation is ended under the lock.
CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    return EntryChecks::RunDriving("C_DigestUpdate", hSession, EntryChecks::Init::Checked,
                                   Pkcs11Session::Operation::Digest, [&](Pkcs11Session& session) {
                                       return session.DigestUpdate(pPart, ulPartLen);
                                   });
}

// Same frame, checks and clean-up as C_DigestUpdate.
CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
    return EntryChecks::RunDriving("C_DigestFinal", hSession, EntryChecks::Init::Checked,
                                   Pkcs11Session::Operation::Digest, [&](Pkcs11Session& session) {
                                       return session.DigestFinal(pDigest, pulDigestLen);
                                   });
}

} // extern "C"
