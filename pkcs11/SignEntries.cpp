// Signatures made by the card: C_SignInit, C_Sign, C_SignUpdate and C_SignFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return EntryFrame::Run("C_SignInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, EntryChecks::NotOffered);
    });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_Sign", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, EntryChecks::NotOffered);
    });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG)
{
    return EntryFrame::Run("C_SignUpdate", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, EntryChecks::NotOffered);
    });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_SignFinal", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, EntryChecks::NotOffered);
    });
}

} // extern "C"
