// Public-key encryption in software: C_EncryptInit, C_Encrypt,
// C_EncryptUpdate and C_EncryptFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

// Plain frame with no clean-up: a failure thrown while starting ends no Encrypt operation. Checked
// gives CKR_CRYPTOKI_NOT_INITIALIZED before any session look-up.
CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return EntryFrame::Run("C_EncryptInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                      [&](Pkcs11Session& session) { return session.EncryptInit(pMechanism, hKey); });
    });
}

// Single-part encryption under RunDriving. Once the frame gives up on a thrown failure (after its
// last run, when the card connection was reset), the session's Encrypt operation is ended under
// the module lock.
CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                CK_ULONG_PTR pulEncryptedDataLen)
{
    return EntryChecks::RunDriving("C_Encrypt", hSession, EntryChecks::Init::Checked,
                                   Pkcs11Session::Operation::Encrypt, [&](Pkcs11Session& session) {
                                       return session.Encrypt(pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
                                   });
}

// Each part goes through the same driving frame, so a failure thrown mid-way ends the whole
// multi-part encryption, not just the one part.
CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                      CK_ULONG_PTR pulEncryptedPartLen)
{
    return EntryChecks::RunDriving("C_EncryptUpdate", hSession, EntryChecks::Init::Checked,
                                   Pkcs11Session::Operation::Encrypt, [&](Pkcs11Session& session) {
                                       return session.EncryptUpdate(pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
                                   });
}

// Last part of a multi-part encryption; same checks and clean-up as the calls above.
CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen)
{
    return EntryChecks::RunDriving("C_EncryptFinal", hSession, EntryChecks::Init::Checked,
                                   Pkcs11Session::Operation::Encrypt, [&](Pkcs11Session& session) {
                                       return session.EncryptFinal(pLastEncryptedPart, pulLastEncryptedPartLen);
                                   });
}

} // extern "C"
