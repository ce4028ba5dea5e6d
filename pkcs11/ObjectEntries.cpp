// Object search and attribute access: C_FindObjectsInit, C_FindObjects,
// C_FindObjectsFinal, C_GetObjectSize, C_GetAttributeValue,
// C_SetAttributeValue and C_DestroyObject.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR, CK_ULONG)
{
    return EntryFrame::Run("C_FindObjectsInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_FindObjects", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    return EntryFrame::Run("C_FindObjectsFinal", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, EntryChecks::NotOffered);
    });
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ULONG_PTR)
{
    return EntryFrame::Run("C_GetObjectSize", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG)
{
    return EntryFrame::Run("C_GetAttributeValue", [&]() -> EntryResult {
        if (pTemplate == nullptr)
            return CKR_ARGUMENTS_BAD;
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, EntryChecks::NotOffered);
    });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG)
{
    return EntryFrame::Run("C_SetAttributeValue", [&]() -> EntryResult {
        if (pTemplate == nullptr)
            return CKR_ARGUMENTS_BAD;
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, EntryChecks::NotOffered);
    });
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE)
{
    return EntryFrame::Run("C_DestroyObject", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, EntryChecks::NotOffered);
    });
}

} // extern "C"
