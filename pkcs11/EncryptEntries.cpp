// Public-key encryption in software: C_EncryptInit, C_Encrypt,
// C_EncryptUpdate and C_EncryptFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return EntryFrame::Run("C_EncryptInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_Encrypt", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_EncryptUpdate", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_EncryptFinal", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

} // extern "C"
