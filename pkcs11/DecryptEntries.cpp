// Decryption by the card: C_DecryptInit, C_Decrypt, C_DecryptUpdate and
// C_DecryptFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return EntryFrame::Run("C_DecryptInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_Decrypt", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_DecryptUpdate", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_DecryptFinal", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

} // extern "C"
