// Decryption by the card: C_DecryptInit, C_Decrypt, C_DecryptUpdate and
// C_DecryptFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return EntryFrame::Run("C_DecryptInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                      [&](Pkcs11Session& session) { return session.DecryptInit(pMechanism, hKey); });
    });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen)
{
    return EntryFrame::Run(
        "C_Decrypt",
        [&]() -> EntryResult {
            return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                          [&](Pkcs11Session& session) { return session.Decrypt(pEncryptedData, ulEncryptedDataLen, pData, pulDataLen); });
        },
        EntryFrame::LockMode::Held, EntryChecks::Ending(hSession, Pkcs11Session::Operation::Decrypt));
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                      CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen)
{
    return EntryFrame::Run(
        "C_DecryptUpdate",
        [&]() -> EntryResult {
            return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                          [&](Pkcs11Session& session) { return session.DecryptUpdate(pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen); });
        },
        EntryFrame::LockMode::Held, EntryChecks::Ending(hSession, Pkcs11Session::Operation::Decrypt));
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen)
{
    return EntryFrame::Run(
        "C_DecryptFinal",
        [&]() -> EntryResult {
            return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                          [&](Pkcs11Session& session) { return session.DecryptFinal(pLastPart, pulLastPartLen); });
        },
        EntryFrame::LockMode::Held, EntryChecks::Ending(hSession, Pkcs11Session::Operation::Decrypt));
}

} // extern "C"
