// The functions of the standard's lists that the module does not offer. They
// read none of their arguments (but the session handle of the two legacy
// parallel-function calls) and keep no state.
#include "pkcs11/EntryChecks.h"
#include "pkcs11/EntryFrame.h"

using namespace Dov::Ziruvorozo::Pkcs11;

namespace {

// Answers CKR_FUNCTION_NOT_SUPPORTED inside EntryFrame::Run without looking up any slot or
// session, so the code is the same whatever the arguments.
CK_RV NotSupported(const char* name)
{
    return EntryFrame::Run(name, [] { return EntryResult(CKR_FUNCTION_NOT_SUPPORTED); });
}

// Unlike NotSupported, the handle goes through OnSession with Init::Checked first, so
// CKR_FUNCTION_NOT_PARALLEL comes only from the lambda that OnSession runs; that result is built
// with WithoutExitLine.
CK_RV NotParallel(const char* name, CK_SESSION_HANDLE hSession)
{
    return EntryFrame::Run(name, [&]() {
        return EntryChecks::OnSession(hSession, EntryChecks::Init::Checked, [](Pkcs11Session&) {
            return EntryResult::WithoutExitLine(CKR_FUNCTION_NOT_PARALLEL);
        });
    });
}

} // namespace

extern "C" {

// Shares NotParallel with C_CancelFunction; only the name passed along differs.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE hSession)
{
    return NotParallel("C_GetFunctionStatus", hSession);
}

CK_RV C_CancelFunction(CK_SESSION_HANDLE hSession)
{
    return NotParallel("C_CancelFunction", hSession);
}

// Token initialisation is refused for any slot ID, PIN or label.
CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR)
{
    return NotSupported("C_InitToken");
}

// Setting the user PIN is refused for any session.
CK_RV C_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG)
{
    return NotSupported("C_InitPIN");
}

// Together with C_SetOperationState, this means the state of an active operation can be neither
// saved nor restored.
CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_GetOperationState");
}

CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE)
{
    return NotSupported("C_SetOperationState");
}

// Objects can be neither created nor copied through these two entries.
CK_RV C_CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR)
{
    return NotSupported("C_CreateObject");
}

CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR)
{
    return NotSupported("C_CopyObject");
}

// Digesting a key's value is refused whatever key handle is given.
CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE)
{
    return NotSupported("C_DigestKey");
}

// Signing with message recovery is refused both at the init and at the one-shot call.
CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return NotSupported("C_SignRecoverInit");
}

CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_SignRecover");
}

// Verification with recovery is refused alike at the init and at the call.
CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return NotSupported("C_VerifyRecoverInit");
}

CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_VerifyRecover");
}

// The four dual-function updates that pair digesting, signing, encrypting and decrypting are all
// refused.
CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_DigestEncryptUpdate");
}

CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_DecryptDigestUpdate");
}

CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_SignEncryptUpdate");
}

CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_DecryptVerifyUpdate");
}

// Neither secret keys nor key pairs can be generated.
CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR)
{
    return NotSupported("C_GenerateKey");
}

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG,
                        CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR)
{
    return NotSupported("C_GenerateKeyPair");
}

// Keys can be neither wrapped nor unwrapped.
CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_WrapKey");
}

CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                  CK_ULONG, CK_OBJECT_HANDLE_PTR)
{
    return NotSupported("C_UnwrapKey");
}

// Reached only through the version 3.0 function list.

CK_RV C_LoginUser(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG)
{
    // The 3.0 login with a username is refused whatever the user type, PIN or username.
    return NotSupported("C_LoginUser");
}

CK_RV C_SessionCancel(CK_SESSION_HANDLE, CK_FLAGS)
{
    // Cancelling a session's operations is refused whatever the flags.
    return NotSupported("C_SessionCancel");
}

// Message-based encryption is refused at each of its five entries, from init through final.
CK_RV C_MessageEncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return NotSupported("C_MessageEncryptInit");
}

CK_RV C_EncryptMessage(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG,
                       CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_EncryptMessage");
}

CK_RV C_EncryptMessageBegin(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG)
{
    return NotSupported("C_EncryptMessageBegin");
}

CK_RV C_EncryptMessageNext(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                           CK_ULONG_PTR, CK_FLAGS)
{
    return NotSupported("C_EncryptMessageNext");
}

// A final call without an init still gets CKR_FUNCTION_NOT_SUPPORTED, since no operation state is
// checked.
CK_RV C_MessageEncryptFinal(CK_SESSION_HANDLE)
{
    return NotSupported("C_MessageEncryptFinal");
}

// Message-based decryption is refused at each of its five entries.
CK_RV C_MessageDecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return NotSupported("C_MessageDecryptInit");
}

CK_RV C_DecryptMessage(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG,
                       CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_DecryptMessage");
}

CK_RV C_DecryptMessageBegin(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG)
{
    return NotSupported("C_DecryptMessageBegin");
}

CK_RV C_DecryptMessageNext(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                           CK_ULONG_PTR, CK_FLAGS)
{
    return NotSupported("C_DecryptMessageNext");
}

CK_RV C_MessageDecryptFinal(CK_SESSION_HANDLE)
{
    return NotSupported("C_MessageDecryptFinal");
}

// Message-based signing is refused at each of its five entries.
CK_RV C_MessageSignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return NotSupported("C_MessageSignInit");
}

CK_RV C_SignMessage(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_SignMessage");
}

CK_RV C_SignMessageBegin(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG)
{
    return NotSupported("C_SignMessageBegin");
}

CK_RV C_SignMessageNext(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return NotSupported("C_SignMessageNext");
}

CK_RV C_MessageSignFinal(CK_SESSION_HANDLE)
{
    return NotSupported("C_MessageSignFinal");
}

// Message-based verification is refused at each of its five entries.
CK_RV C_MessageVerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return NotSupported("C_MessageVerifyInit");
}

CK_RV C_VerifyMessage(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG)
{
    return NotSupported("C_VerifyMessage");
}

CK_RV C_VerifyMessageBegin(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG)
{
    return NotSupported("C_VerifyMessageBegin");
}

CK_RV C_VerifyMessageNext(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG)
{
    return NotSupported("C_VerifyMessageNext");
}

CK_RV C_MessageVerifyFinal(CK_SESSION_HANDLE)
{
    // The final calls take only a session handle, yet no session is looked up.
    return NotSupported("C_MessageVerifyFinal");
}

} // extern "C"
