// Signatures made by the card: C_SignInit, C_Sign, C_SignUpdate and C_SignFinal.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

namespace {

// The frame's checks run; the operation itself is not offered yet.
EntryResult NotOffered(Pkcs11Session&)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

} // namespace

extern "C" {

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return EntryFrame::Run("C_SignInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, NotOffered);
    });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_Sign", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, NotOffered);
    });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG)
{
    return EntryFrame::Run("C_SignUpdate", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, NotOffered);
    });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_SignFinal", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, NotOffered);
    });
}

} // extern "C"
