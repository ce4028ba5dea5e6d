// What the entry frame writes to the "Pkcs11" log and how it maps what goes
// wrong below it: a reset card runs the call again, a removed card fails it
// at once, nested calls of the event handlers write their own lines.
#include "tests/pkcs11/ModuleTest.h"

#include <iterator>

namespace Pkcs11Test {
namespace {

using FrameLogTest = ModuleTest;

std::vector<std::string> Framed(const std::vector<std::string>& lines)
{
    std::vector<std::string> framed;
    for (const auto& line : lines)
        if (line.rfind("ENTER ", 0) == 0 || line.rfind("EXIT ", 0) == 0)
            framed.push_back(line);
    return framed;
}

TEST_F(FrameLogTest, EveryCallIsFramedByItsNameAndResult)
{
    CK_INFO info;
    EXPECT_EQ(f->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    Initialize();
    EXPECT_EQ(f->C_GetInfo(&info), CKR_OK);
    // The exported C_GetInfo reports 3.0 and logs under its name; the 2.20
    // list's variant under its own.
    const auto getInfo = LoadedModule::Get().Symbol<CK_C_GetInfo>("C_GetInfo");
    ASSERT_NE(getInfo, nullptr);
    EXPECT_EQ(getInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 3);

    EXPECT_EQ(Framed(Log()), (std::vector<std::string>{
                                 "ENTER C_GetInfoV2",
                                 "EXIT C_GetInfoV2 with CKR_CRYPTOKI_NOT_INITIALIZED",
                                 "ENTER C_Initialize",
                                 "EXIT C_Initialize with CKR_OK",
                                 "ENTER C_GetInfoV2",
                                 "EXIT C_GetInfoV2 with CKR_OK",
                                 "ENTER C_GetInfo",
                                 "EXIT C_GetInfo with CKR_OK",
                             }));
    for (const auto& line : LoadedModule::Get().Log())
        if (line.text.rfind("ENTER ", 0) == 0 || line.text.rfind("EXIT ", 0) == 0) {
            EXPECT_EQ(line.severity, "Debug") << line.text;
        }
}

TEST_F(FrameLogTest, UnsupportedFunctionsWriteExactlyTheirTwoLines)
{
    EXPECT_EQ(f->C_InitToken(0, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f->C_GenerateKeyPair(77, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "ENTER C_InitToken",
                         "EXIT C_InitToken with CKR_FUNCTION_NOT_SUPPORTED",
                         "ENTER C_GenerateKeyPair",
                         "EXIT C_GenerateKeyPair with CKR_FUNCTION_NOT_SUPPORTED",
                     }));
}

TEST_F(FrameLogTest, TheParallelFunctionCallsLeaveWithoutAnExitLine)
{
    EXPECT_EQ(f->C_GetFunctionStatus(1), CKR_CRYPTOKI_NOT_INITIALIZED);
    ReaderWithCard();
    Initialize();
    EXPECT_EQ(f->C_CancelFunction(12345), CKR_SESSION_HANDLE_INVALID);
    const CK_SESSION_HANDLE session = Open(Slots().front());
    ClearLog();
    EXPECT_EQ(f->C_GetFunctionStatus(session), CKR_FUNCTION_NOT_PARALLEL);
    EXPECT_EQ(f->C_CancelFunction(session), CKR_FUNCTION_NOT_PARALLEL);
    EXPECT_EQ(Log(), (std::vector<std::string>{"ENTER C_GetFunctionStatus", "ENTER C_CancelFunction"}));
}

TEST_F(FrameLogTest, AResetCardRunsTheCallAgain)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(Slots().front());
    FakePcsc::ResetCard(ReaderA);
    ClearLog();
    CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
    // The first run meets the reset; the second finds the card still there
    // (nobody is logged in, so the digest is refused).
    EXPECT_EQ(f->C_DigestInit(session, &sha256), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(Framed(Log()), (std::vector<std::string>{"ENTER C_DigestInit", "ENTER C_DigestInit",
                                                       "EXIT C_DigestInit with CKR_USER_NOT_LOGGED_IN"}));
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK) << "a reset is no removal";
}

TEST_F(FrameLogTest, ACardRemovedDuringTheCallFailsItAtOnce)
{
    ReaderWithCard();
    Initialize();
    const CK_SLOT_ID slot = Slots().front();
    CK_TOKEN_INFO info;
    ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    FakePcsc::SetCallHook([](FakePcsc::Call call) {
        if (call == FakePcsc::Call::Transmit)
            FakePcsc::RemoveCard(ReaderA);
    });
    ClearLog();
    EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_FUNCTION_FAILED);
    FakePcsc::SetCallHook(nullptr);

    const auto lines = LoadedModule::Get().Log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().text, "ENTER C_GetTokenInfo");
    EXPECT_EQ(Framed(LoadedModule::Get().LogTexts()).size(), 2u) << "no second run for a removed card";
    const auto& last = lines.back();
    EXPECT_EQ(last.severity, "Error");
    EXPECT_EQ(last.text.rfind("EXIT C_GetTokenInfo with CKR_FUNCTION_FAILED. Terminal exception: ", 0), 0u)
        << last.text;
    EXPECT_NE(last.text.find("Error code [-13]"), std::string::npos) << last.text;
}

TEST_F(FrameLogTest, SessionsClosedByAPollWriteTheirLinesInsideThePollingCall)
{
    ReaderWithCard();
    Initialize();
    Open(Slots().front());
    FakePcsc::RemoveCard(ReaderA);
    ClearLog();
    Slots();
    const auto framed = Framed(Log());
    EXPECT_EQ(framed, (std::vector<std::string>{
                          "ENTER C_GetSlotList",
                          "ENTER C_CloseAllSessions",
                          "EXIT C_CloseAllSessions with CKR_OK",
                          "ENTER C_CloseAllSessions",
                          "EXIT C_CloseAllSessions with CKR_OK",
                          "EXIT C_GetSlotList with CKR_OK",
                          "ENTER C_GetSlotList",
                          "EXIT C_GetSlotList with CKR_OK",
                      }));
}

TEST_F(FrameLogTest, NoPinReachesTheLog)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(Slots().front(), CKF_SERIAL_SESSION | CKF_RW_SESSION);
    CK_UTF8CHAR pin[] = "918273";
    CK_UTF8CHAR other[] = "564738";
    f->C_Login(session, CKU_USER, pin, 6);
    f->C_SetPIN(session, pin, 6, other, 6);
    f->C_Login(session, CKU_SO, other, 6);
    for (const auto& line : Log()) {
        EXPECT_EQ(line.find("918273"), std::string::npos) << line;
        EXPECT_EQ(line.find("564738"), std::string::npos) << line;
    }
}

// The module reads its channel keys at each opening of the card's channel.
// A configuration rewritten while it runs, so that it no longer parses or
// holds a key that does not fit, fails each call that opens the channel with
// the result that call has always given, and the call's exit line names the
// cause at Error, as C_GetTokenInfo's always did: the bad line's number or
// the entry's name, never the value.
class RewrittenConfigurationTest : public FrameLogTest {
protected:
    void TearDown() override
    {
        LoadedModule::Get().WriteConfiguration();
        FrameLogTest::TearDown();
    }

    // The lines the module wrote at Error.
    static std::vector<std::string> Errors()
    {
        std::vector<std::string> errors;
        for (const auto& line : LoadedModule::Get().Log())
            if (line.severity == "Error")
                errors.push_back(line.text);
        return errors;
    }

    CK_RV SignInit(CK_SESSION_HANDLE session)
    {
        CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
        return f->C_SignInit(session, &rsa, 3);
    }

    CK_RV Sign(CK_SESSION_HANDLE session)
    {
        std::vector<CK_BYTE> data(51, 0x5A);
        std::vector<CK_BYTE> signature(256);
        CK_ULONG length = signature.size();
        return f->C_Sign(session, data.data(), data.size(), signature.data(), &length);
    }
};

TEST_F(RewrittenConfigurationTest, EachCallThatOpensTheChannelNamesTheCauseAtErrorNeverTheValue)
{
    // One byte short of a key: refused, and never to be shown.
    const std::string value = "0F1E2D3C4B5A69788796A5B4C3D2E1";
    const int badLine = LoadedModule::Get().FirstLineAfterLog() + 1;
    const struct {
        const char* name;
        std::string configuration;
        std::string cause;
    } configurations[] = {
        {"a line that does not parse", "[ChannelKeys]\nDovEidKeyA " + value + "\n",
         "Invalid configuration at line " + std::to_string(badLine) + " "},
        {"a key of the wrong length", "[ChannelKeys]\nDovEidKeyA = " + value + "\n",
         "Invalid channel key DovEidKeyA. "},
    };
    for (const auto& c : configurations) {
        SCOPED_TRACE(c.name);
        ReaderWithCard();
        Initialize();
        const CK_SESSION_HANDLE session = Open(2);
        ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
        ASSERT_EQ(SignInit(session), CKR_OK);
        ASSERT_EQ(Sign(session), CKR_OK);

        // Rewritten between two signatures, after the second has started.
        ASSERT_EQ(SignInit(session), CKR_OK);
        LoadedModule::Get().WriteConfiguration(c.configuration);
        ClearLog();
        EXPECT_EQ(Sign(session), CKR_FUNCTION_FAILED);
        // The other kind of work that opens the channel, and the token read,
        // which always wrote its line.
        ASSERT_EQ(f->C_Logout(session), CKR_OK);
        EXPECT_EQ(Login(session, IdentificationPin()), CKR_GENERAL_ERROR);
        CK_TOKEN_INFO info;
        EXPECT_EQ(f->C_GetTokenInfo(2, &info), CKR_FUNCTION_FAILED);

        const std::string exits[] = {"EXIT C_Sign with CKR_FUNCTION_FAILED", "EXIT C_Login with CKR_GENERAL_ERROR",
                                     "EXIT C_GetTokenInfo with CKR_FUNCTION_FAILED"};
        const auto errors = Errors();
        ASSERT_EQ(errors.size(), std::size(exits)) << ::testing::PrintToString(errors);
        for (std::size_t i = 0; i < errors.size(); ++i) {
            EXPECT_EQ(errors[i].rfind(exits[i] + ". Terminal exception: " + c.cause, 0), 0u) << errors[i];
        }
        for (const auto& line : Log())
            EXPECT_EQ(line.find(value), std::string::npos) << line;

        // Put right, the file is read anew at the next opening.
        LoadedModule::Get().WriteConfiguration();
        ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
        ASSERT_EQ(SignInit(session), CKR_OK);
        EXPECT_EQ(Sign(session), CKR_OK);
        f->C_Finalize(nullptr);
        FakePcsc::Reset();
        cards.clear();
    }
}

} // namespace
} // namespace Pkcs11Test
