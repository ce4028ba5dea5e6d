// How a host finds the module's functions and learns what the module is.
#include "tests/pkcs11/ModuleTest.h"

#include <cstring>

namespace Pkcs11Test {
namespace {

using FunctionListTest = ModuleTest;

// The 2.x list's functions in the standard's order.
const char* const ListNames[] = {
    "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList", "C_GetSlotInfo",
    "C_GetTokenInfo", "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken", "C_InitPIN", "C_SetPIN",
    "C_OpenSession", "C_CloseSession", "C_CloseAllSessions", "C_GetSessionInfo", "C_GetOperationState",
    "C_SetOperationState", "C_Login", "C_Logout", "C_CreateObject", "C_CopyObject", "C_DestroyObject",
    "C_GetObjectSize", "C_GetAttributeValue", "C_SetAttributeValue", "C_FindObjectsInit", "C_FindObjects",
    "C_FindObjectsFinal", "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal", "C_DecryptInit",
    "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal", "C_DigestInit", "C_Digest", "C_DigestUpdate", "C_DigestKey",
    "C_DigestFinal", "C_SignInit", "C_Sign", "C_SignUpdate", "C_SignFinal", "C_SignRecoverInit", "C_SignRecover",
    "C_VerifyInit", "C_Verify", "C_VerifyUpdate", "C_VerifyFinal", "C_VerifyRecoverInit", "C_VerifyRecover",
    "C_DigestEncryptUpdate", "C_DecryptDigestUpdate", "C_SignEncryptUpdate", "C_DecryptVerifyUpdate",
    "C_GenerateKey", "C_GenerateKeyPair", "C_WrapKey", "C_UnwrapKey", "C_DeriveKey", "C_SeedRandom",
    "C_GenerateRandom", "C_GetFunctionStatus", "C_CancelFunction", "C_WaitForSlotEvent",
};

// C_GetFunctionList is taken by symbol before any C_Initialize. It must hand out the same list the
// fixture uses as f, refuse a null out pointer, and carry version 2.20.
TEST_F(FunctionListTest, TheListIsVersion220AndHoldsTheExportedFunctions)
{
    const auto getList = LoadedModule::Get().Symbol<CK_C_GetFunctionList>("C_GetFunctionList");
    ASSERT_NE(getList, nullptr);
    CK_FUNCTION_LIST_PTR list = nullptr;
    // Not initialised: the list is handed out all the same.
    ASSERT_EQ(getList(&list), CKR_OK);
    EXPECT_EQ(list, f);
    EXPECT_EQ(getList(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 20);

    // Ties the loop's bound of 68 to ListNames, so a name added or dropped fails the build instead
    // of reading past either array.
    static_assert(sizeof(ListNames) / sizeof(ListNames[0]) == 68);
    // The list's function pointers, starting at C_Initialize, are read as one array of pointers in
    // ListNames order. Entry i must be the exported symbol of the same name.
    const auto* entries = reinterpret_cast<void* const*>(&list->C_Initialize);
    for (std::size_t i = 0; i < 68; ++i) {
        SCOPED_TRACE(ListNames[i]);
        void* exported = LoadedModule::Get().Symbol<void*>(ListNames[i]);
        ASSERT_NE(exported, nullptr);
        // Only C_GetInfo differs: the exported one reports 3.0, while the list holds the variant
        // that reports 2.20 and logs as C_GetInfoV2.
        if (std::strcmp(ListNames[i], "C_GetInfo") == 0) {
            EXPECT_NE(entries[i], exported) << "the list's C_GetInfo reports 2.20";
        } else {
            EXPECT_EQ(entries[i], exported);
        }
    }
    // Asking the list for the list again gives the same pointer back.
    CK_FUNCTION_LIST_PTR again = nullptr;
    EXPECT_EQ(list->C_GetFunctionList(&again), CKR_OK);
    EXPECT_EQ(again, list);
}

TEST_F(FunctionListTest, OnlyTheStandardFunctionsAreExported)
{
    // C_GetInfoV2 is only the name the list's variant logs under. The others are interface,
    // user-login, cancel and message functions, none of which may be exported.
    for (const char* name : {"C_GetInfoV2", "C_GetInterfaceList", "C_GetInterface", "C_LoginUser", "C_SessionCancel",
                             "C_MessageEncryptInit", "C_MessageVerifyFinal"})
        EXPECT_EQ(LoadedModule::Get().Symbol<void*>(name), nullptr) << name;
}

TEST_F(FunctionListTest, ModuleInformation)
{
    const auto exported = LoadedModule::Get().Symbol<CK_C_GetInfo>("C_GetInfo");
    CK_INFO info;
    // Initialisation is checked before the argument. A null pointer gives
    // CKR_CRYPTOKI_NOT_INITIALIZED before Initialize and CKR_ARGUMENTS_BAD after it.
    EXPECT_EQ(f->C_GetInfo(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED) << "the initialisation is tested first";
    Initialize();
    EXPECT_EQ(f->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
    for (const bool fromList : {true, false}) {
        SCOPED_TRACE(fromList ? "the list's C_GetInfo" : "the exported C_GetInfo");
        // Filling info with 0xAA first means each field checked below must have been written by
        // the call.
        std::memset(&info, 0xAA, sizeof(info));
        ASSERT_EQ(fromList ? f->C_GetInfo(&info) : exported(&info), CKR_OK);
        // Both variants give the same fields except cryptokiVersion: 2.20 from the list, 3.0 from
        // the export. libraryVersion is 2.0 either way.
        EXPECT_EQ(info.cryptokiVersion.major, fromList ? 2 : 3);
        EXPECT_EQ(info.cryptokiVersion.minor, fromList ? 20 : 0);
        EXPECT_EQ(info.flags, 0u);
        // The text fields are fixed 32 bytes padded with spaces and not NUL-terminated, so exactly
        // 32 bytes are compared: "DOV" plus 29 spaces, and a 26-character description plus 6
        // spaces.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.manufacturerID), 32), "DOV" + std::string(29, ' '));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.libraryDescription), 32),
                  "Kestrona MW 3.9.12 PKCS#11" + std::string(6, ' '));
        EXPECT_EQ(info.libraryVersion.major, 2);
        EXPECT_EQ(info.libraryVersion.minor, 0);
    }
}

} // namespace
} // namespace Pkcs11Test
