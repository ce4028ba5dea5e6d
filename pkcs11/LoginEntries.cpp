// Login, logout and PIN change: C_Login, C_Logout and C_SetPIN. No PIN ever
// reaches a log line.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    return EntryFrame::Run("C_Login", [&]() -> EntryResult {
        if (!ModuleState::Instance().IsInitialised())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        // An empty PIN may come as a null pointer with length 0; a null pointer with a length is
        // refused before any session is looked up.
        if (pPin == nullptr && ulPinLen != 0)
            return CKR_ARGUMENTS_BAD;
        // Only a normal user or a context-specific login is accepted; any other type, the security
        // officer included, gets CKR_USER_TYPE_INVALID.
        if (userType != CKU_USER && userType != CKU_CONTEXT_SPECIFIC)
            return CKR_USER_TYPE_INVALID;
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, [&](Pkcs11Session& session) {
            EntryFrame::Write(Dov::Ziruvorozo::Terminal::LogLevel::Debug, "C_Login to session ",
                              std::to_string(hSession) + ".");
            // The PIN goes on as pointer and length; the session decides the result for both user
            // types.
            return session.LogIn(pPin, ulPinLen, userType);
        });
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    return EntryFrame::Run("C_Logout", [&]() -> EntryResult {
        // Unlike C_Login, makes no initialisation or argument check of its own before the session
        // lookup.
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, [&](Pkcs11Session& session) {
            EntryFrame::Write(Dov::Ziruvorozo::Terminal::LogLevel::Debug, "C_Logout from session ",
                              std::to_string(hSession) + ".");
            return session.LogOut();
        });
    });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
               CK_ULONG ulNewLen)
{
    return EntryFrame::Run("C_SetPIN", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, [&](Pkcs11Session& session) {
            // A PIN change needs a read-write session; a read-only one is refused before ChangePin
            // is called.
            if (!session.IsReadWrite())
                return CKR_SESSION_READ_ONLY;
            return session.ChangePin(pOldPin, ulOldLen, pNewPin, ulNewLen);
        });
    });
}

} // extern "C"
