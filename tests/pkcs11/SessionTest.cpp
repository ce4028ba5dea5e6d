// Opening, describing and closing sessions.
#include "tests/pkcs11/ModuleTest.h"

namespace Pkcs11Test {
namespace {

using SessionTest = ModuleTest;

TEST_F(SessionTest, OpenSessionChecksItsArgumentsBeforeTheCard)
{
    FakePcsc::AddReader(ReaderA);
    Initialize();
    CK_SESSION_HANDLE session = 0;
    // The reader is empty, yet the arguments are refused first.
    EXPECT_EQ(f->C_OpenSession(1, 0, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_OpenSession(1, 0, nullptr, nullptr, &session), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION | 0x1, nullptr, nullptr, &session), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_TOKEN_NOT_PRESENT);
    Insert(ReaderA, Gen1Image(), UnknownAtr);
    EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_TOKEN_NOT_RECOGNIZED);
    EXPECT_EQ(session, 0u);
    CK_TOKEN_INFO info;
    EXPECT_EQ(f->C_GetTokenInfo(1, &info), CKR_TOKEN_NOT_RECOGNIZED);
}

TEST_F(SessionTest, HandlesCountUpAcrossSlotsAndAreNeverGivenAgain)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE first = Open(1);
    EXPECT_GT(first, 1000000000u) << "the counter starts from the clock";
    const CK_SESSION_HANDLE second = Open(2, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(f->C_CloseSession(first), CKR_OK);
    EXPECT_EQ(f->C_CloseSession(first), CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_HANDLE refused = 0;
    EXPECT_EQ(f->C_OpenSession(1, 0, nullptr, nullptr, &refused), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(Open(1), second + 1) << "a refused opening takes no handle";
    // A new initialisation does not start the handles again.
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    Initialize();
    EXPECT_EQ(Open(1), second + 2);
}

TEST_F(SessionTest, SessionInfoTellsSlotStateAndFlags)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE readOnly = Open(2);
    const CK_SESSION_HANDLE readWrite = Open(1, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    CK_SESSION_INFO info;
    info.ulDeviceError = 77;
    ASSERT_EQ(f->C_GetSessionInfo(readOnly, &info), CKR_OK);
    EXPECT_EQ(info.slotID, 2u);
    EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
    EXPECT_EQ(info.ulDeviceError, 0u);
    ASSERT_EQ(f->C_GetSessionInfo(readWrite, &info), CKR_OK);
    EXPECT_EQ(info.slotID, 1u);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(f->C_GetSessionInfo(readWrite, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_GetSessionInfo(0, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(SessionTest, CloseAllSessionsClosesOneSlotsSessions)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE a = Open(1);
    const CK_SESSION_HANDLE b = Open(1);
    const CK_SESSION_HANDLE c = Open(2);
    EXPECT_EQ(f->C_CloseAllSessions(1), CKR_OK);
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSessionInfo(a, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f->C_GetSessionInfo(b, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f->C_GetSessionInfo(c, &info), CKR_OK);
    EXPECT_EQ(f->C_CloseAllSessions(1), CKR_OK) << "a slot without sessions";
    EXPECT_EQ(f->C_CloseAllSessions(3), CKR_SLOT_ID_INVALID);
    CK_TOKEN_INFO token;
    ASSERT_EQ(f->C_GetTokenInfo(1, &token), CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 0u);
    ASSERT_EQ(f->C_GetTokenInfo(2, &token), CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 1u);
}

TEST_F(SessionTest, OpeningReadsTheCardInsideOneTransaction)
{
    ReaderWithCard();
    Initialize();
    // The card object exists (connecting reads the card's UID).
    CK_TOKEN_INFO token;
    ASSERT_EQ(f->C_GetTokenInfo(1, &token), CKR_OK);
    const int sentBefore = FakePcsc::Count(FakePcsc::Call::Transmit);
    const int begunBefore = FakePcsc::Count(FakePcsc::Call::BeginTransaction);
    const int endedBefore = FakePcsc::Count(FakePcsc::Call::EndTransaction);
    bool insideTransaction = true;
    FakePcsc::SetCallHook([&insideTransaction](FakePcsc::Call call) {
        if (call == FakePcsc::Call::Transmit && FakePcsc::TransactionHolder(ReaderA) == 0)
            insideTransaction = false;
    });
    Open(1);
    FakePcsc::SetCallHook(nullptr);
    EXPECT_GT(FakePcsc::Count(FakePcsc::Call::Transmit), sentBefore) << "the certificates are read";
    EXPECT_TRUE(insideTransaction) << "a certificate read outside the transaction";
    EXPECT_GT(FakePcsc::Count(FakePcsc::Call::BeginTransaction), begunBefore);
    EXPECT_EQ(FakePcsc::Count(FakePcsc::Call::BeginTransaction) - begunBefore,
              FakePcsc::Count(FakePcsc::Call::EndTransaction) - endedBefore);
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), 0u);
}

// The commands an opening sends: what the card's object cache does not hold,
// and the channel only when something must come from the card. Every opening
// still takes a transaction, which is where a reset card is noticed.
TEST_F(SessionTest, AnOpeningSendsOnlyWhatTheCacheDoesNotHold)
{
    ReaderWithCard();
    Initialize();
    // MANAGE SECURITY ENVIRONMENT, GET CHALLENGE, MUTUAL AUTHENTICATE.
    const int channel = 3;
    // SELECT of the MF and by path, one READ BINARY: the token's serial
    // number, and the channel's too, read once for both.
    const int serialNumber = 3;
    const int tokenInfoBefore = FakePcsc::Count(FakePcsc::Call::Transmit);
    CK_TOKEN_INFO token;
    ASSERT_EQ(f->C_GetTokenInfo(2, &token), CKR_OK);
    // The UID at connection, the applet status, two GET DATA of the PIN.
    EXPECT_EQ(FakePcsc::Count(FakePcsc::Call::Transmit) - tokenInfoBefore, 1 + serialNumber + channel + 1 + 2);

    // Each certificate path: SELECT of the MF and by path, then READ BINARY
    // in pieces of the channel's 231 bytes where the file is there.
    int collection = 0;
    for (const char* path : {"C000C001", "C000C002", "C000C003", "C000C004", "C000C005"}) {
        const auto* file = Gen1Image().FindFile(path);
        collection += 2 + (file ? static_cast<int>((file->body.size() + 230) / 231) : 0);
    }
    // GET DATA of the key's description and of its content.
    const int privateKey = 2;

    struct Step {
        const char* what;
        CK_SLOT_ID slot;
        bool resetBefore;
        int apdus;
    };
    const Step steps[] = {
        {"cold", 2, false, channel + collection + privateKey},
        {"warm", 2, false, 0},
        {"the other slot: its key only", 1, false, channel + privateKey},
        {"the other slot, warm", 1, false, 0},
        {"after a reset: the emptied cache is read again, the channel's serial number too", 2, true,
         serialNumber + channel + collection + privateKey},
        {"warm again", 2, false, 0},
    };
    std::map<CK_SLOT_ID, std::vector<std::string>> firstLabels;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.resetBefore)
            FakePcsc::ResetCard(ReaderA);
        const int sent = FakePcsc::Count(FakePcsc::Call::Transmit);
        const int begun = FakePcsc::Count(FakePcsc::Call::BeginTransaction);
        const CK_SESSION_HANDLE session = Open(step.slot);
        EXPECT_EQ(FakePcsc::Count(FakePcsc::Call::Transmit) - sent, step.apdus);
        EXPECT_GT(FakePcsc::Count(FakePcsc::Call::BeginTransaction), begun);
        EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), 0u);

        // Certificate, public key and the private key, which a search
        // before login would not show.
        std::vector<std::string> labels;
        for (CK_OBJECT_HANDLE object = 1; object <= 4; ++object)
            labels.push_back(Label(session, object));
        EXPECT_FALSE(labels[2].empty()) << "the private key";
        EXPECT_TRUE(labels[3].empty()) << "three objects";
        const auto first = firstLabels.emplace(step.slot, labels).first;
        EXPECT_EQ(labels, first->second) << "the same objects, from the cache or the card";
    }
}

TEST_F(SessionTest, ACardPulledWhileASessionOpensLeavesNoSession)
{
    ReaderWithCard();
    Initialize();
    CK_TOKEN_INFO token;
    ASSERT_EQ(f->C_GetTokenInfo(1, &token), CKR_OK);
    int transmits = 0;
    FakePcsc::SetCallHook([&transmits](FakePcsc::Call call) {
        if (call == FakePcsc::Call::Transmit && ++transmits == 2)
            FakePcsc::RemoveCard(ReaderA);
    });
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_FUNCTION_FAILED);
    FakePcsc::SetCallHook(nullptr);
    EXPECT_EQ(session, 0u);
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), 0u);
    InsertGen1(ReaderA);
    Slots();
    ASSERT_EQ(f->C_GetTokenInfo(1, &token), CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 0u);
}

TEST_F(SessionTest, ASessionWhoseCardWentFindsNoToken)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(1);
    // No poll in between: the session is still open, its card gone.
    FakePcsc::RemoveCard(ReaderA);
    CK_MECHANISM sha1{CKM_SHA_1, nullptr, 0};
    EXPECT_EQ(f->C_DigestInit(session, &sha1), CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK);
    // The next poll notices and closes it.
    Slots();
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
}

} // namespace
} // namespace Pkcs11Test
