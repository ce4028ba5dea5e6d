// Public-key encryption in software: C_EncryptInit, C_Encrypt,
// C_EncryptUpdate and C_EncryptFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return EntryFrame::Run("C_EncryptInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                      [&](Pkcs11Session& session) { return session.EncryptInit(pMechanism, hKey); });
    });
}

CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                CK_ULONG_PTR pulEncryptedDataLen)
{
    return EntryFrame::Run(
        "C_Encrypt",
        [&]() -> EntryResult {
            return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                          [&](Pkcs11Session& session) { return session.Encrypt(pData, ulDataLen, pEncryptedData, pulEncryptedDataLen); });
        },
        EntryFrame::LockMode::Held, EntryChecks::Ending(hSession, Pkcs11Session::Operation::Encrypt));
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                      CK_ULONG_PTR pulEncryptedPartLen)
{
    return EntryFrame::Run(
        "C_EncryptUpdate",
        [&]() -> EntryResult {
            return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                          [&](Pkcs11Session& session) { return session.EncryptUpdate(pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen); });
        },
        EntryFrame::LockMode::Held, EntryChecks::Ending(hSession, Pkcs11Session::Operation::Encrypt));
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen)
{
    return EntryFrame::Run(
        "C_EncryptFinal",
        [&]() -> EntryResult {
            return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                          [&](Pkcs11Session& session) { return session.EncryptFinal(pLastEncryptedPart, pulLastEncryptedPartLen); });
        },
        EntryFrame::LockMode::Held, EntryChecks::Ending(hSession, Pkcs11Session::Operation::Encrypt));
}

} // extern "C"
