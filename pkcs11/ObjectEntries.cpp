// Object search and attribute access: C_FindObjectsInit, C_FindObjects,
// C_FindObjectsFinal, C_GetObjectSize, C_GetAttributeValue,
// C_SetAttributeValue and C_DestroyObject.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

// Every entry point below has the same shape. EntryFrame::Run is given the function's name and a
// body that returns an EntryResult. Inside it, EntryChecks::OnSession resolves hSession and calls
// the matching Pkcs11Session method with the caller's arguments unchanged.
CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    return EntryFrame::Run("C_FindObjectsInit", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                      [&](Pkcs11Session& session) { return session.FindObjectsInit(pTemplate, ulCount); });
    });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount)
{
    return EntryFrame::Run("C_FindObjects", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                      [&](Pkcs11Session& session) { return session.FindObjects(phObject, ulMaxObjectCount, pulObjectCount); });
    });
}

// Unlike C_FindObjectsInit and C_FindObjects, this passes Init::NotChecked. So do
// C_GetAttributeValue, C_SetAttributeValue and C_DestroyObject below.
CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    return EntryFrame::Run("C_FindObjectsFinal", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked,
                                      [&](Pkcs11Session& session) { return session.FindObjectsFinal(); });
    });
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize)
{
    return EntryFrame::Run("C_GetObjectSize", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked,
                                      [&](Pkcs11Session& session) { return session.GetObjectSize(hObject, pulSize); });
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount)
{
    return EntryFrame::Run("C_GetAttributeValue", [&]() -> EntryResult {
        // A null template is refused before the session handle is looked at, so a bad handle
        // together with a null template reports CKR_ARGUMENTS_BAD. Pkcs11Object::GetAttributeValue
        // indexes the template with no null test of its own.
        if (pTemplate == nullptr)
            return CKR_ARGUMENTS_BAD;
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked,
                                      [&](Pkcs11Session& session) { return session.GetAttributeValue(hObject, pTemplate, ulCount); });
    });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount)
{
    return EntryFrame::Run("C_SetAttributeValue", [&]() -> EntryResult {
        // Same early refusal as in C_GetAttributeValue. ulCount is passed on unchecked, and
        // Pkcs11Object::SetAttributeValue repeats the null test.
        if (pTemplate == nullptr)
            return CKR_ARGUMENTS_BAD;
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked,
                                      [&](Pkcs11Session& session) { return session.SetAttributeValue(hObject, pTemplate, ulCount); });
    });
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    return EntryFrame::Run("C_DestroyObject", [&]() -> EntryResult {
        // No argument is checked here: hObject, 0 included, is judged only by
        // Pkcs11Session::DestroyObject.
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked,
                                      [&](Pkcs11Session& session) { return session.DestroyObject(hObject); });
    });
}

} // extern "C"
