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
