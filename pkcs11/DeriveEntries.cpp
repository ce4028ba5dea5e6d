// Key agreement by the card: C_DeriveKey.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

extern "C" {

CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR)
{
    return EntryFrame::Run("C_DeriveKey", [&]() -> EntryResult {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::NotChecked, EntryChecks::NotOffered);
    });
}

} // extern "C"
