// The version 3.0 function list and the interface records. No host reaches
// them from outside (the module exports only the 2.x functions), so they are
// tested with the module's code linked in.
#include "tests/pkcs11/UnitLog.h"

#include "pkcs11/FunctionLists.h"
#include "pkcs11/ModuleEntries.h"

#include <algorithm>
#include <cstring>

namespace Pkcs11Test {
namespace {

using namespace Dov::Ziruvorozo::Pkcs11;

// The fixture empties the shared UnitLog before each test, so Log() returns only the lines written
// by that test's own calls.
class InterfaceUnitTest : public ::testing::Test {
protected:
    void SetUp() override { UnitLog::Get().Clear(); }
    static std::vector<std::string> Log() { return UnitLog::Get().Texts(); }
};

// Reads the record's name as a NUL-terminated C string; it is only called on records that
// C_GetInterfaceList has filled, so the pointer is set.
std::string NameOf(const CK_INTERFACE& record)
{
    return reinterpret_cast<const char*>(record.pInterfaceName);
}

TEST_F(InterfaceUnitTest, TheInterfaceListFollowsTheCountRule)
{
    // The count starts at 77, so a call that left it untouched could not pass for the expected 2.
    CK_ULONG count = 77;
    // With both pointers null the call is refused; a null list with a count pointer is a size
    // query, which answers 2.
    EXPECT_EQ(C_GetInterfaceList(nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_GetInterfaceList(nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 2u);

    // There is room for three records, one more than needed, and all are zeroed. records[0] then
    // shows that a too-small answer copies nothing, and records[2] shows that nothing is written
    // past the two entries.
    CK_INTERFACE records[3];
    std::memset(records, 0, sizeof(records));
    // Rooms of 0 and 1 are both below the two records. Each call must answer CKR_BUFFER_TOO_SMALL
    // and still set the count to 2.
    for (const CK_ULONG room : {CK_ULONG{0}, CK_ULONG{1}}) {
        count = room;
        EXPECT_EQ(C_GetInterfaceList(records, &count), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(records[0].pInterfaceName, nullptr) << "nothing copied";
    }
    count = 3;
    EXPECT_EQ(C_GetInterfaceList(records, &count), CKR_OK);
    EXPECT_EQ(count, 2u);
    // The 3.0 record comes first and the 2.20 list second. The first record's flags are 0, so it
    // does not claim fork safety.
    EXPECT_EQ(NameOf(records[0]), "PKCS 11");
    EXPECT_EQ(records[0].pFunctionList, &pkcs11_function_list_3_0);
    EXPECT_EQ(records[1].pFunctionList, &pkcs11_function_list);
    EXPECT_EQ(records[0].flags, 0u);
    EXPECT_EQ(records[2].pInterfaceName, nullptr);
    const auto lines = Log();
    // The too-small line, spelled as the module logs it, appears once per refused call. The loop
    // makes two refused calls, hence the count of 2.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "C_GetInterfaceList buffer was to small. needed: 2"), 2);
}

TEST_F(InterfaceUnitTest, InterfacesAreFoundByNameVersionAndFlags)
{
    CK_UTF8CHAR name[] = "PKCS 11";
    CK_UTF8CHAR otherCase[] = "pkcs 11";
    CK_VERSION v220{2, 20};
    CK_VERSION v30{3, 0};
    CK_VERSION v240{2, 40};
    CK_VERSION v31{3, 1};
    // Each case gives a name and a version to ask for (null means any), the flags, and the record
    // expected, or null when the module must answer CKR_ARGUMENTS_BAD.
    struct Case {
        const char* what;
        CK_UTF8CHAR_PTR name;
        CK_VERSION_PTR version;
        CK_FLAGS flags;
        CK_INTERFACE_PTR expected;
    };
    // A null name yields the default record even when 2.20 is asked for. Names match case by case.
    // Versions other than 3.0 and 2.20 are not found, and asking for fork safety finds no record.
    const Case cases[] = {
        {"default, whatever the version", nullptr, &v220, 0, &interfaces[0]},
        {"by name", name, nullptr, 0, &interfaces[0]},
        {"by name and 3.0", name, &v30, 0, &interfaces[0]},
        {"by name and 2.20", name, &v220, 0, &interfaces[1]},
        {"2.40", name, &v240, 0, nullptr},
        {"3.1", name, &v31, 0, nullptr},
        {"another case", otherCase, nullptr, 0, nullptr},
        {"fork safety asked for", name, nullptr, CKF_INTERFACE_FORK_SAFE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CK_INTERFACE_PTR found = nullptr;
        // found starts null and must equal the expected record, so a refused lookup must leave it
        // null.
        EXPECT_EQ(C_GetInterface(c.name, c.version, &found, c.flags), c.expected ? CKR_OK : CKR_ARGUMENTS_BAD);
        EXPECT_EQ(found, c.expected);
    }
    EXPECT_EQ(C_GetInterface(name, nullptr, nullptr, 0), CKR_ARGUMENTS_BAD);

    // Finding by default and finding by name log different lines. A successful lookup by name logs
    // no EXIT line, while success by default and failure do.
    UnitLog::Get().Clear();
    CK_INTERFACE_PTR found = nullptr;
    C_GetInterface(nullptr, nullptr, &found, 0);
    C_GetInterface(name, nullptr, &found, 0);
    C_GetInterface(otherCase, nullptr, &found, 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "ENTER C_GetInterface",
                         "C_GetInterface returning default interface: PKCS 11",
                         "EXIT C_GetInterface with CKR_OK",
                         "ENTER C_GetInterface",
                         "C_GetInterface returning interface: PKCS 11",
                         "ENTER C_GetInterface",
                         "C_GetInterface interface not found",
                         "EXIT C_GetInterface with CKR_ARGUMENTS_BAD",
                     }));
}

TEST_F(InterfaceUnitTest, TheVersion30ListExtendsThe220List)
{
    const CK_FUNCTION_LIST_3_0& list = pkcs11_function_list_3_0;
    EXPECT_EQ(list.version.major, 3);
    EXPECT_EQ(list.version.minor, 0);
    EXPECT_EQ(pkcs11_function_list.C_GetInfo, &C_GetInfoV2);
    EXPECT_EQ(list.C_GetInfo, &C_GetInfo);
    // Both lists are read as arrays of function pointers starting at C_Initialize. The first 68
    // entries are the 2.20 functions and must match, except entry 2, C_GetInfo, which differs as
    // checked above.
    const auto* old = reinterpret_cast<void* const*>(&pkcs11_function_list.C_Initialize);
    const auto* current = reinterpret_cast<void* const*>(&list.C_Initialize);
    for (std::size_t i = 0; i < 68; ++i)
        if (i != 2) {
            EXPECT_EQ(old[i], current[i]) << i;
        }
    EXPECT_EQ(list.C_GetInterfaceList, &C_GetInterfaceList);
    EXPECT_EQ(list.C_GetInterface, &C_GetInterface);
    // All 92 entries must be set: the 68 shared ones and the 24 that 3.0 adds.
    for (std::size_t i = 0; i < 92; ++i) {
        EXPECT_NE(current[i], nullptr) << i;
    }

    // C_GetFunctionList, reached through the 3.0 list, still hands out the 2.20 list.
    CK_FUNCTION_LIST_PTR handedOut = nullptr;
    EXPECT_EQ(list.C_GetFunctionList(&handedOut), CKR_OK);
    EXPECT_EQ(handedOut, &pkcs11_function_list);
}

TEST_F(InterfaceUnitTest, TheFunctionsOnlyVersion30HasAreNotSupported)
{
    const CK_FUNCTION_LIST_3_0& l = pkcs11_function_list_3_0;
    CK_BYTE data[8] = {};
    CK_ULONG length = sizeof(data);
    CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
    // No C_Initialize is made in this test, yet each call must answer CKR_FUNCTION_NOT_SUPPORTED
    // rather than reporting that the module is not initialised.
    const CK_RV results[] = {
        l.C_LoginUser(1, CKU_USER, data, 4, data, 4),
        l.C_SessionCancel(1, 0),
        l.C_MessageEncryptInit(1, &mechanism, 1),
        l.C_EncryptMessage(1, nullptr, 0, data, 0, data, 8, data, &length),
        l.C_EncryptMessageBegin(1, nullptr, 0, nullptr, 0),
        l.C_EncryptMessageNext(1, nullptr, 0, data, 8, data, &length, 0),
        l.C_MessageEncryptFinal(1),
        l.C_MessageDecryptInit(1, &mechanism, 1),
        l.C_DecryptMessage(1, nullptr, 0, data, 0, data, 8, data, &length),
        l.C_DecryptMessageBegin(1, nullptr, 0, nullptr, 0),
        l.C_DecryptMessageNext(1, nullptr, 0, data, 8, data, &length, 0),
        l.C_MessageDecryptFinal(1),
        l.C_MessageSignInit(1, &mechanism, 1),
        l.C_SignMessage(1, nullptr, 0, data, 8, data, &length),
        l.C_SignMessageBegin(1, nullptr, 0),
        l.C_SignMessageNext(1, nullptr, 0, data, 8, data, &length),
        l.C_MessageSignFinal(1),
        l.C_MessageVerifyInit(1, &mechanism, 1),
        l.C_VerifyMessage(1, nullptr, 0, data, 8, data, 8),
        l.C_VerifyMessageBegin(1, nullptr, 0),
        l.C_VerifyMessageNext(1, nullptr, 0, data, 8, data, 8),
        l.C_MessageVerifyFinal(1),
    };
    for (const CK_RV rv : results) {
        EXPECT_EQ(rv, CKR_FUNCTION_NOT_SUPPORTED);
    }
    const auto lines = Log();
    // The 22 calls each log an ENTER and an EXIT line, in call order: 44 lines, from C_LoginUser
    // to C_MessageVerifyFinal.
    ASSERT_EQ(lines.size(), 44u);
    EXPECT_EQ(lines[0], "ENTER C_LoginUser");
    EXPECT_EQ(lines[1], "EXIT C_LoginUser with CKR_FUNCTION_NOT_SUPPORTED");
    EXPECT_EQ(lines[43], "EXIT C_MessageVerifyFinal with CKR_FUNCTION_NOT_SUPPORTED");
}

} // namespace
} // namespace Pkcs11Test
