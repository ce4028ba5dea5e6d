// Signature verification in software: C_VerifyInit, C_Verify,
// C_VerifyUpdate and C_VerifyFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return EntryFrame::Run("C_VerifyInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, EntryChecks::NotOffered);
    });
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG)
{
    return EntryFrame::Run("C_Verify", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG)
{
    return EntryFrame::Run("C_VerifyUpdate", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG)
{
    return EntryFrame::Run("C_VerifyFinal", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

} // extern "C"
