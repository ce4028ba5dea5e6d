// Decryption by the card: C_DecryptInit, C_Decrypt, C_DecryptUpdate and
// C_DecryptFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

// Uses the plain frame instead of RunDriving, so the frame has no clean-up: an exception while
// starting ends no Decrypt operation.
CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return EntryFrame::Run("C_DecryptInit", [&]() -> EntryResult {
        // Checked: before C_Initialize the answer is CKR_CRYPTOKI_NOT_INITIALIZED, not
        // CKR_SESSION_HANDLE_INVALID.
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                      [&](Pkcs11Session& session) { return session.DecryptInit(pMechanism, hKey); });
    });
}

// Single-part decryption. When an exception fails the call after the frame's last run, RunDriving
// ends the session's Decrypt operation under the module lock before the result is returned.
CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen)
{
    return EntryChecks::RunDriving("C_Decrypt", hSession, EntryChecks::Init::Checked,
                                   Pkcs11Session::Operation::Decrypt, [&](Pkcs11Session& session) {
                                       return session.Decrypt(pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
                                   });
}

// One encrypted part goes in and the plaintext it yields comes out; a thrown failure ends the
// operation in the same way as in C_Decrypt.
CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                      CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen)
{
    return EntryChecks::RunDriving("C_DecryptUpdate", hSession, EntryChecks::Init::Checked,
                                   Pkcs11Session::Operation::Decrypt, [&](Pkcs11Session& session) {
                                       return session.DecryptUpdate(pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
                                   });
}

// Ends a multi-part decryption with its last plaintext, through the same driving frame.
CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen)
{
    return EntryChecks::RunDriving("C_DecryptFinal", hSession, EntryChecks::Init::Checked,
                                   Pkcs11Session::Operation::Decrypt, [&](Pkcs11Session& session) {
                                       return session.DecryptFinal(pLastPart, pulLastPartLen);
                                   });
}

} // extern "C"
