/*
 * Supplies, only when the included header lacks them, the PKCS #11 3.0 interface type, the 24
 * functions that version added and the list that holds every entry point, so the rest of the
 * module compiles against one set of names either way. The test is CKF_INTERFACE_FORK_SAFE: a
 * header that already defines that flag is taken to declare the rest as well, and the whole block
 * is skipped, so the two sets of declarations never clash. Everything inside has C linkage, so the
 * declared entry points keep their unmangled names. Hosts read the function list field by field,
 * so its order and types form a binary layout and are more than a set of names.
 */
#pragma once

// The PKCS #11 types of the module: the system's pkcs11.h, plus the version
// 3.0 declarations (interfaces, the 3.0 function list and the functions only
// that list holds) for headers that stop at version 2.40. A system header
// that declares the interfaces itself makes this block step aside.

#include <p11-kit/pkcs11.h>

#if !defined(CKF_INTERFACE_FORK_SAFE)

extern "C" {

// A bit of CK_INTERFACE::flags and of the flags argument of C_GetInterface; being defined inside
// the block, it is also the mark that the #if above tests.
#define CKF_INTERFACE_FORK_SAFE 0x00000001UL

// One entry of the interface table: a name, the function list it answers with and the flags it
// offers. The list is a void pointer because its real type depends on the interface and its
// version; a caller casts it, for instance to CK_FUNCTION_LIST_3_0 for a 3.0 entry.
typedef struct CK_INTERFACE {
    CK_CHAR* pInterfaceName;
    CK_VOID_PTR pFunctionList;
    // Bits such as CKF_INTERFACE_FORK_SAFE.
    CK_FLAGS flags;
} CK_INTERFACE;

// Array form, for C_GetInterfaceList, which fills entries the caller provides.
typedef CK_INTERFACE* CK_INTERFACE_PTR;
// Out-parameter form, for C_GetInterface, which stores a pointer to one entry.
typedef CK_INTERFACE** CK_INTERFACE_PTR_PTR;

// Declares each entry point twice from one argument list: a pointer type named CK_ plus the
// function's name, which the function list's fields use, and the prototype itself. For example,
// KESTRONA_CK_DECLARE_FUNCTION(C_SessionCancel, (CK_SESSION_HANDLE hSession, CK_FLAGS flags))
// gives typedef CK_RV(*CK_C_SessionCancel)(CK_SESSION_HANDLE hSession, CK_FLAGS flags) and CK_RV
// C_SessionCancel(CK_SESSION_HANDLE hSession, CK_FLAGS flags). One source for both keeps a field's
// type and the exported function from drifting apart.
#define KESTRONA_CK_DECLARE_FUNCTION(name, args) \
    typedef CK_RV(*CK_##name) args;            \
    CK_RV name args

// The count is in-out: it carries the capacity of the caller's array going in and the number of
// entries coming out.
KESTRONA_CK_DECLARE_FUNCTION(C_GetInterfaceList, (CK_INTERFACE_PTR pInterfacesList, CK_ULONG_PTR pulCount));
// Name, version and flags each narrow the match; the entry found comes back through ppInterface.
KESTRONA_CK_DECLARE_FUNCTION(C_GetInterface, (CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion,
                                              CK_INTERFACE_PTR_PTR ppInterface, CK_FLAGS flags));
// Login with a user name as well as the PIN; both arrive as UTF-8 bytes with explicit lengths and
// are not NUL-terminated strings.
KESTRONA_CK_DECLARE_FUNCTION(C_LoginUser, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                                           CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pUsername, CK_ULONG ulUsernameLen));
KESTRONA_CK_DECLARE_FUNCTION(C_SessionCancel, (CK_SESSION_HANDLE hSession, CK_FLAGS flags));

// The message-based functions come in four groups of five (encryption, decryption, signing,
// verification), each with the same shape: an Init that binds mechanism and key to the session, a
// one-shot call per message, a Begin and Next pair for a message given in parts, and a Final that
// ends the message-based operation rather than one message. pParameter with ulParameterLen carries
// what changes from message to message under the one key.
KESTRONA_CK_DECLARE_FUNCTION(C_MessageEncryptInit,
                             (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey));
// Associated data is authenticated but not encrypted; the ciphertext length pointer is in-out, as
// in the 2.x calls.
KESTRONA_CK_DECLARE_FUNCTION(C_EncryptMessage,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pPlaintext,
                              CK_ULONG ulPlaintextLen, CK_BYTE_PTR pCiphertext, CK_ULONG_PTR pulCiphertextLen));
// The associated data is given once, at the start of a message in parts; the plaintext follows
// through C_EncryptMessageNext.
KESTRONA_CK_DECLARE_FUNCTION(C_EncryptMessageBegin,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen));
// The flags argument is where a caller marks a part as the last of its message.
KESTRONA_CK_DECLARE_FUNCTION(C_EncryptMessageNext,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pPlaintextPart, CK_ULONG ulPlaintextPartLen, CK_BYTE_PTR pCiphertextPart,
                              CK_ULONG_PTR pulCiphertextPartLen, CK_FLAGS flags));
KESTRONA_CK_DECLARE_FUNCTION(C_MessageEncryptFinal, (CK_SESSION_HANDLE hSession));

KESTRONA_CK_DECLARE_FUNCTION(C_MessageDecryptInit,
                             (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey));
// The mirror of C_EncryptMessage, with the ciphertext as input and the plaintext as output.
KESTRONA_CK_DECLARE_FUNCTION(C_DecryptMessage,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pCiphertext,
                              CK_ULONG ulCiphertextLen, CK_BYTE_PTR pPlaintext, CK_ULONG_PTR pulPlaintextLen));
KESTRONA_CK_DECLARE_FUNCTION(C_DecryptMessageBegin,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen));
KESTRONA_CK_DECLARE_FUNCTION(C_DecryptMessageNext,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pCiphertextPart, CK_ULONG ulCiphertextPartLen, CK_BYTE_PTR pPlaintextPart,
                              CK_ULONG_PTR pulPlaintextPartLen, CK_FLAGS flags));
KESTRONA_CK_DECLARE_FUNCTION(C_MessageDecryptFinal, (CK_SESSION_HANDLE hSession));

KESTRONA_CK_DECLARE_FUNCTION(C_MessageSignInit,
                             (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey));
// Signing takes no associated data; the signature length is in-out so that the call can report the
// length it needs.
KESTRONA_CK_DECLARE_FUNCTION(C_SignMessage,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                              CK_ULONG_PTR pulSignatureLen));
// Unlike the encryption and decryption Begin calls, signing and verification begin with the
// parameter alone; all the data goes through the Next calls.
KESTRONA_CK_DECLARE_FUNCTION(C_SignMessageBegin,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen));
KESTRONA_CK_DECLARE_FUNCTION(C_SignMessageNext,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                              CK_ULONG_PTR pulSignatureLen));
KESTRONA_CK_DECLARE_FUNCTION(C_MessageSignFinal, (CK_SESSION_HANDLE hSession));

KESTRONA_CK_DECLARE_FUNCTION(C_MessageVerifyInit,
                             (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey));
// Verification reads a signature instead of writing one, so its length is a plain value where the
// signing calls take a pointer.
KESTRONA_CK_DECLARE_FUNCTION(C_VerifyMessage,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                              CK_ULONG ulSignatureLen));
KESTRONA_CK_DECLARE_FUNCTION(C_VerifyMessageBegin,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen));
KESTRONA_CK_DECLARE_FUNCTION(C_VerifyMessageNext,
                             (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                              CK_ULONG ulSignatureLen));
KESTRONA_CK_DECLARE_FUNCTION(C_MessageVerifyFinal, (CK_SESSION_HANDLE hSession));

#undef KESTRONA_CK_DECLARE_FUNCTION

// The version 2.x list followed by the functions that version 3.0 added, in
// the standard's order.
typedef struct CK_FUNCTION_LIST_3_0 {
    // The version of the interface this list belongs to; a host reads it to know whether the
    // fields after C_WaitForSlotEvent are present.
    CK_VERSION version;
    // The 68 entries from here to C_WaitForSlotEvent keep the 2.x order and types, so the start of
    // this struct has the same layout as a 2.x CK_FUNCTION_LIST.
    CK_C_Initialize C_Initialize;
    CK_C_Finalize C_Finalize;
    CK_C_GetInfo C_GetInfo;
    CK_C_GetFunctionList C_GetFunctionList;
    CK_C_GetSlotList C_GetSlotList;
    CK_C_GetSlotInfo C_GetSlotInfo;
    CK_C_GetTokenInfo C_GetTokenInfo;
    CK_C_GetMechanismList C_GetMechanismList;
    CK_C_GetMechanismInfo C_GetMechanismInfo;
    CK_C_InitToken C_InitToken;
    CK_C_InitPIN C_InitPIN;
    CK_C_SetPIN C_SetPIN;
    CK_C_OpenSession C_OpenSession;
    CK_C_CloseSession C_CloseSession;
    CK_C_CloseAllSessions C_CloseAllSessions;
    CK_C_GetSessionInfo C_GetSessionInfo;
    CK_C_GetOperationState C_GetOperationState;
    CK_C_SetOperationState C_SetOperationState;
    CK_C_Login C_Login;
    CK_C_Logout C_Logout;
    CK_C_CreateObject C_CreateObject;
    CK_C_CopyObject C_CopyObject;
    CK_C_DestroyObject C_DestroyObject;
    CK_C_GetObjectSize C_GetObjectSize;
    CK_C_GetAttributeValue C_GetAttributeValue;
    CK_C_SetAttributeValue C_SetAttributeValue;
    CK_C_FindObjectsInit C_FindObjectsInit;
    CK_C_FindObjects C_FindObjects;
    CK_C_FindObjectsFinal C_FindObjectsFinal;
    CK_C_EncryptInit C_EncryptInit;
    CK_C_Encrypt C_Encrypt;
    CK_C_EncryptUpdate C_EncryptUpdate;
    CK_C_EncryptFinal C_EncryptFinal;
    CK_C_DecryptInit C_DecryptInit;
    CK_C_Decrypt C_Decrypt;
    CK_C_DecryptUpdate C_DecryptUpdate;
    CK_C_DecryptFinal C_DecryptFinal;
    CK_C_DigestInit C_DigestInit;
    CK_C_Digest C_Digest;
    CK_C_DigestUpdate C_DigestUpdate;
    CK_C_DigestKey C_DigestKey;
    CK_C_DigestFinal C_DigestFinal;
    CK_C_SignInit C_SignInit;
    CK_C_Sign C_Sign;
    CK_C_SignUpdate C_SignUpdate;
    CK_C_SignFinal C_SignFinal;
    CK_C_SignRecoverInit C_SignRecoverInit;
    CK_C_SignRecover C_SignRecover;
    CK_C_VerifyInit C_VerifyInit;
    CK_C_Verify C_Verify;
    CK_C_VerifyUpdate C_VerifyUpdate;
    CK_C_VerifyFinal C_VerifyFinal;
    CK_C_VerifyRecoverInit C_VerifyRecoverInit;
    CK_C_VerifyRecover C_VerifyRecover;
    CK_C_DigestEncryptUpdate C_DigestEncryptUpdate;
    CK_C_DecryptDigestUpdate C_DecryptDigestUpdate;
    CK_C_SignEncryptUpdate C_SignEncryptUpdate;
    CK_C_DecryptVerifyUpdate C_DecryptVerifyUpdate;
    CK_C_GenerateKey C_GenerateKey;
    CK_C_GenerateKeyPair C_GenerateKeyPair;
    CK_C_WrapKey C_WrapKey;
    CK_C_UnwrapKey C_UnwrapKey;
    CK_C_DeriveKey C_DeriveKey;
    CK_C_SeedRandom C_SeedRandom;
    CK_C_GenerateRandom C_GenerateRandom;
    CK_C_GetFunctionStatus C_GetFunctionStatus;
    CK_C_CancelFunction C_CancelFunction;
    CK_C_WaitForSlotEvent C_WaitForSlotEvent;
    // The 24 entries that 3.0 added start here; a host that knows only version 2 reads nothing
    // past the field above.
    CK_C_GetInterfaceList C_GetInterfaceList;
    CK_C_GetInterface C_GetInterface;
    CK_C_LoginUser C_LoginUser;
    CK_C_SessionCancel C_SessionCancel;
    CK_C_MessageEncryptInit C_MessageEncryptInit;
    CK_C_EncryptMessage C_EncryptMessage;
    CK_C_EncryptMessageBegin C_EncryptMessageBegin;
    CK_C_EncryptMessageNext C_EncryptMessageNext;
    CK_C_MessageEncryptFinal C_MessageEncryptFinal;
    CK_C_MessageDecryptInit C_MessageDecryptInit;
    CK_C_DecryptMessage C_DecryptMessage;
    CK_C_DecryptMessageBegin C_DecryptMessageBegin;
    CK_C_DecryptMessageNext C_DecryptMessageNext;
    CK_C_MessageDecryptFinal C_MessageDecryptFinal;
    CK_C_MessageSignInit C_MessageSignInit;
    CK_C_SignMessage C_SignMessage;
    CK_C_SignMessageBegin C_SignMessageBegin;
    CK_C_SignMessageNext C_SignMessageNext;
    CK_C_MessageSignFinal C_MessageSignFinal;
    CK_C_MessageVerifyInit C_MessageVerifyInit;
    CK_C_VerifyMessage C_VerifyMessage;
    CK_C_VerifyMessageBegin C_VerifyMessageBegin;
    CK_C_VerifyMessageNext C_VerifyMessageNext;
    CK_C_MessageVerifyFinal C_MessageVerifyFinal;
} CK_FUNCTION_LIST_3_0;

// Pointer forms, named after the 2.x CK_FUNCTION_LIST_PTR and CK_FUNCTION_LIST_PTR_PTR.
typedef CK_FUNCTION_LIST_3_0* CK_FUNCTION_LIST_3_0_PTR;
typedef CK_FUNCTION_LIST_3_0** CK_FUNCTION_LIST_3_0_PTR_PTR;

} // extern "C"

#endif
