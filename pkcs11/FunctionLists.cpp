// The function lists and the entry points that hand them out:
// C_GetFunctionList, C_GetInterfaceList and C_GetInterface.
#include "pkcs11/FunctionLists.h"

#include "pkcs11/EntryFrame.h"
#include "pkcs11/ModuleEntries.h"

#include <cstring>

using namespace Dov::Ziruvorozo::Pkcs11;

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

// A modifiable array, since CK_INTERFACE holds a non-const CK_CHAR pointer; both interface records
// point at this one name.
CK_CHAR interfaceName[] = "PKCS 11";

// Must equal the size of interfaces and the number of records C_GetInterfaceList copies out.
constexpr CK_ULONG InterfaceCount = 2;

} // namespace

// Filled by position, so each entry point must sit in the slot of its CK_FUNCTION_LIST member; the
// C_GetInfo slot holds C_GetInfoV2, which reports cryptokiVersion 2.20 to match this list's
// version.
CK_FUNCTION_LIST pkcs11_function_list = {
    {2, 20},
    C_Initialize, C_Finalize, C_GetInfoV2, C_GetFunctionList, C_GetSlotList, C_GetSlotInfo, C_GetTokenInfo,
    C_GetMechanismList, C_GetMechanismInfo, C_InitToken, C_InitPIN, C_SetPIN, C_OpenSession, C_CloseSession,
    C_CloseAllSessions, C_GetSessionInfo, C_GetOperationState, C_SetOperationState, C_Login, C_Logout,
    C_CreateObject, C_CopyObject, C_DestroyObject, C_GetObjectSize, C_GetAttributeValue, C_SetAttributeValue,
    C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal, C_EncryptInit, C_Encrypt, C_EncryptUpdate,
    C_EncryptFinal, C_DecryptInit, C_Decrypt, C_DecryptUpdate, C_DecryptFinal, C_DigestInit, C_Digest,
    C_DigestUpdate, C_DigestKey, C_DigestFinal, C_SignInit, C_Sign, C_SignUpdate, C_SignFinal, C_SignRecoverInit,
    C_SignRecover, C_VerifyInit, C_Verify, C_VerifyUpdate, C_VerifyFinal, C_VerifyRecoverInit, C_VerifyRecover,
    C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate, C_DecryptVerifyUpdate, C_GenerateKey,
    C_GenerateKeyPair, C_WrapKey, C_UnwrapKey, C_DeriveKey, C_SeedRandom, C_GenerateRandom, C_GetFunctionStatus,
    C_CancelFunction, C_WaitForSlotEvent,
};

// The same leading entries as the 2.20 list, except that C_GetInfo reports 3.0, then the
// interface, user-login, cancel and message functions that only CK_FUNCTION_LIST_3_0 has.
CK_FUNCTION_LIST_3_0 pkcs11_function_list_3_0 = {
    {3, 0},
    C_Initialize, C_Finalize, C_GetInfo, C_GetFunctionList, C_GetSlotList, C_GetSlotInfo, C_GetTokenInfo,
    C_GetMechanismList, C_GetMechanismInfo, C_InitToken, C_InitPIN, C_SetPIN, C_OpenSession, C_CloseSession,
    C_CloseAllSessions, C_GetSessionInfo, C_GetOperationState, C_SetOperationState, C_Login, C_Logout,
    C_CreateObject, C_CopyObject, C_DestroyObject, C_GetObjectSize, C_GetAttributeValue, C_SetAttributeValue,
    C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal, C_EncryptInit, C_Encrypt, C_EncryptUpdate,
    C_EncryptFinal, C_DecryptInit, C_Decrypt, C_DecryptUpdate, C_DecryptFinal, C_DigestInit, C_Digest,
    C_DigestUpdate, C_DigestKey, C_DigestFinal, C_SignInit, C_Sign, C_SignUpdate, C_SignFinal, C_SignRecoverInit,
    C_SignRecover, C_VerifyInit, C_Verify, C_VerifyUpdate, C_VerifyFinal, C_VerifyRecoverInit, C_VerifyRecover,
    C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate, C_DecryptVerifyUpdate, C_GenerateKey,
    C_GenerateKeyPair, C_WrapKey, C_UnwrapKey, C_DeriveKey, C_SeedRandom, C_GenerateRandom, C_GetFunctionStatus,
    C_CancelFunction, C_WaitForSlotEvent,
    C_GetInterfaceList, C_GetInterface, C_LoginUser, C_SessionCancel,
    C_MessageEncryptInit, C_EncryptMessage, C_EncryptMessageBegin, C_EncryptMessageNext, C_MessageEncryptFinal,
    C_MessageDecryptInit, C_DecryptMessage, C_DecryptMessageBegin, C_DecryptMessageNext, C_MessageDecryptFinal,
    C_MessageSignInit, C_SignMessage, C_SignMessageBegin, C_SignMessageNext, C_MessageSignFinal,
    C_MessageVerifyInit, C_VerifyMessage, C_VerifyMessageBegin, C_VerifyMessageNext, C_MessageVerifyFinal,
};

CK_INTERFACE interfaces[2] = {
    {interfaceName, &pkcs11_function_list_3_0, 0},
    {interfaceName, &pkcs11_function_list, 0},
};

} // namespace Dov::Ziruvorozo::Pkcs11

namespace {

// Reads the version through the untyped pFunctionList, so it serves either record without knowing
// its list type.
const CK_VERSION& VersionOf(const CK_INTERFACE& record)
{
    // Both lists begin with their version.
    return *static_cast<const CK_VERSION*>(record.pFunctionList);
}

// A record matches when the names are equal, a given version is equal in major and minor, and
// every requested flag is set in the record.
bool Matches(const CK_INTERFACE& record, CK_UTF8CHAR_PTR name, CK_VERSION_PTR version, CK_FLAGS flags)
{
    // The host's name must be NUL-terminated; the comparison is exact, case included.
    if (std::strcmp(reinterpret_cast<const char*>(record.pInterfaceName), reinterpret_cast<const char*>(name)) != 0)
        return false;
    if (version != nullptr &&
        (version->major != VersionOf(record).major || version->minor != VersionOf(record).minor))
        return false;
    // With the records' flags 0, a request for flags 0 gives 0 & ~0 = 0 and passes, while any set
    // bit survives the mask and fails.
    return (flags & ~record.flags) == 0;
}

} // namespace

extern "C" {

// Makes no initialisation check, so a host can fetch the 2.20 list before C_Initialize; this call
// never hands out the 3.0 list.
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    return EntryFrame::Run(
        "C_GetFunctionList",
        [&]() -> EntryResult {
            if (ppFunctionList == nullptr)
                return CKR_ARGUMENTS_BAD;
            *ppFunctionList = &pkcs11_function_list;
            return CKR_OK;
        },
        EntryFrame::LockMode::ReleasedForOk);
}

CK_RV C_GetInterfaceList(CK_INTERFACE_PTR pInterfacesList, CK_ULONG_PTR pulCount)
{
    return EntryFrame::Run(
        "C_GetInterfaceList",
        [&]() -> EntryResult {
            if (pulCount == nullptr)
                return CKR_ARGUMENTS_BAD;
            // A null list asks only for the count, the first step of the usual two-call pattern.
            if (pInterfacesList == nullptr) {
                *pulCount = InterfaceCount;
                return CKR_OK;
            }
            // A buffer that is too small gets nothing copied but learns the needed count through
            // pulCount.
            if (*pulCount < InterfaceCount) {
                ModuleState::Instance().log->Append(Dov::Ziruvorozo::Terminal::LogLevel::Debug,
                                                    "C_GetInterfaceList buffer was to small. needed: " +
                                                        std::to_string(InterfaceCount));
                *pulCount = InterfaceCount;
                return CKR_BUFFER_TOO_SMALL;
            }
            // Copies the records themselves; the copies still point at this module's name and
            // lists.
            pInterfacesList[0] = interfaces[0];
            pInterfacesList[1] = interfaces[1];
            *pulCount = InterfaceCount;
            return CKR_OK;
        },
        EntryFrame::LockMode::ReleasedForOk);
}

CK_RV C_GetInterface(CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion, CK_INTERFACE_PTR_PTR ppInterface,
                     CK_FLAGS flags)
{
    return EntryFrame::Run("C_GetInterface", [&]() -> EntryResult {
        auto* log = ModuleState::Instance().log;
        if (ppInterface == nullptr)
            return CKR_ARGUMENTS_BAD;
        // A null name selects the 3.0 record, whatever pVersion and flags say.
        if (pInterfaceName == nullptr) {
            *ppInterface = &interfaces[0];
            log->Append(Dov::Ziruvorozo::Terminal::LogLevel::Debug,
                        std::string("C_GetInterface returning default interface: ") +
                            reinterpret_cast<const char*>(interfaces[0].pInterfaceName));
            return CKR_OK;
        }
        // Walks in table order and stops at the first match: "PKCS 11" with version 2.20 skips the
        // 3.0 record and gets the second, while with no version the first record wins.
        for (auto& record : interfaces) {
            if (Matches(record, pInterfaceName, pVersion, flags)) {
                *ppInterface = &record;
                log->Append(Dov::Ziruvorozo::Terminal::LogLevel::Debug,
                            std::string("C_GetInterface returning interface: ") +
                                reinterpret_cast<const char*>(pInterfaceName));
                return EntryResult::WithoutExitLine(CKR_OK);
            }
        }
        log->Append(Dov::Ziruvorozo::Terminal::LogLevel::Debug, "C_GetInterface interface not found");
        // No match, a version neither list has included, ends here with ppInterface left as it
        // was.
        return CKR_ARGUMENTS_BAD;
    });
}

} // extern "C"
