// Login, logout and PIN change: C_Login, C_Logout and C_SetPIN.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    return EntryFrame::Run("C_Login", [&]() -> EntryResult {
        if (!ModuleState::Instance().IsInitialised())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (pPin == nullptr && ulPinLen != 0)
            return CKR_ARGUMENTS_BAD;
        if (userType != CKU_USER && userType != CKU_CONTEXT_SPECIFIC)
            return CKR_USER_TYPE_INVALID;
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    return EntryFrame::Run("C_Logout", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG)
{
    return EntryFrame::Run("C_SetPIN", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, EntryChecks::NotOffered);
    });
}

} // extern "C"
