// Login, logout and PIN change: the slot's login shared by its sessions, the
// card's try counters, the context-specific login of an always-authenticate
// key, and the PIN kept out of the log.
#include "tests/pkcs11/HostCrypto.h"
#include "tests/pkcs11/ModuleTest.h"

#include <algorithm>
#include <functional>

namespace Pkcs11Test {
namespace {

class LoginTest : public ModuleTest {
protected:
    CK_RV SetPin(CK_SESSION_HANDLE session, const std::string& oldPin, const std::string& newPin)
    {
        std::string o = oldPin;
        std::string n = newPin;
        return f->C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(o.data()), o.size(),
                           reinterpret_cast<CK_UTF8CHAR_PTR>(n.data()), n.size());
    }

    // The tries the card has left for a PIN.
    int TriesLeft(std::uint8_t reference, const std::string& reader = ReaderA)
    {
        return cards[reader]->Snapshot().pins.at(reference).remainingTries;
    }

    CK_TOKEN_INFO Token(CK_SLOT_ID slot)
    {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
        return info;
    }

    CK_RV SignInit(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type = CKM_RSA_PKCS)
    {
        CK_MECHANISM mechanism{type, nullptr, 0};
        return f->C_SignInit(session, &mechanism, key);
    }

    // A VERIFY among the commands sent after the first `since` (inside the
    // channel too, which keeps the instruction byte).
    static bool SentVerify(std::size_t since)
    {
        const auto sent = FakePcsc::Sent();
        for (std::size_t i = since; i < sent.size(); ++i)
            if (sent[i].size() > 1 && sent[i][1] == 0x20)
                return true;
        return false;
    }

    CK_RV Sign(CK_SESSION_HANDLE session, Bytes data, Bytes& signature)
    {
        signature.resize(512);
        CK_ULONG length = signature.size();
        const CK_RV rv = f->C_Sign(session, data.data(), data.size(), signature.data(), &length);
        signature.resize(rv == CKR_OK ? length : 0);
        return rv;
    }
};

TEST_F(LoginTest, TheFrameChecksComeBeforeTheSession)
{
    ReaderWithCard();
    Initialize();
    CK_UTF8CHAR pin[] = "123456";
    EXPECT_EQ(f->C_Login(12345, CKU_SO, pin, 6), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(f->C_Login(12345, CKU_SO, nullptr, 5), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Login(12345, CKU_USER, pin, 6), CKR_SESSION_HANDLE_INVALID);
    const CK_SESSION_HANDLE session = Open(1);
    EXPECT_EQ(f->C_Login(session, CKU_USER, nullptr, 0), CKR_ARGUMENTS_BAD);
    // The card gone (not yet polled): the token check answers first.
    FakePcsc::RemoveCard(ReaderA);
    EXPECT_EQ(f->C_Login(session, CKU_USER, nullptr, 0), CKR_TOKEN_NOT_PRESENT);
}

TEST_F(LoginTest, TheLoginIsTheSlotsAndOnlyThatSlots)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE a = Open(1);
    const CK_SESSION_HANDLE b = Open(1, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    const CK_SESSION_HANDLE other = Open(2);
    ASSERT_EQ(Login(a, SignaturePin()), CKR_OK);
    EXPECT_EQ(SessionState(a), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(SessionState(b), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(SessionState(other), CKS_RO_PUBLIC_SESSION) << "the other key set has its own login";
    EXPECT_EQ(Login(b, SignaturePin()), CKR_USER_ALREADY_LOGGED_IN);

    EXPECT_EQ(f->C_Logout(b), CKR_OK);
    EXPECT_EQ(SessionState(a), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(f->C_Logout(a), CKR_USER_NOT_LOGGED_IN);

    // Closing one of two sessions keeps the login; closing the last ends it.
    ASSERT_EQ(Login(a, SignaturePin()), CKR_OK);
    EXPECT_EQ(f->C_CloseSession(b), CKR_OK);
    EXPECT_EQ(SessionState(a), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(f->C_CloseSession(a), CKR_OK);
    EXPECT_EQ(SessionState(Open(1)), CKS_RO_PUBLIC_SESSION);
}

TEST_F(LoginTest, WrongPinsCountDownToALockedPin)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    const CK_SESSION_HANDLE other = Open(2);
    EXPECT_EQ(Login(session, "999999"), CKR_PIN_INCORRECT);
    EXPECT_EQ(TriesLeft(0x02), 5);
    EXPECT_TRUE(Token(2).flags & CKF_USER_PIN_COUNT_LOW);
    EXPECT_EQ(SessionState(other), CKS_RO_PUBLIC_SESSION);
    ASSERT_EQ(Login(other, IdentificationPin()), CKR_OK);
    EXPECT_TRUE(Token(2).flags & CKF_USER_PIN_COUNT_LOW) << "until the session that failed succeeds";
    ASSERT_EQ(f->C_Logout(other), CKR_OK);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    EXPECT_FALSE(Token(2).flags & CKF_USER_PIN_COUNT_LOW);
    EXPECT_EQ(TriesLeft(0x02), 6);
    ASSERT_EQ(f->C_Logout(session), CKR_OK);

    for (int left = 5; left > 0; --left)
        EXPECT_EQ(Login(session, "999999"), CKR_PIN_INCORRECT);
    EXPECT_TRUE(Token(2).flags & CKF_USER_PIN_FINAL_TRY);
    EXPECT_EQ(Login(session, "999999"), CKR_PIN_LOCKED);
    // Blocked: the card refuses even the right PIN.
    EXPECT_EQ(Login(session, IdentificationPin()), CKR_PIN_LOCKED);
    EXPECT_EQ(SessionState(session), CKS_RO_PUBLIC_SESSION);
}

TEST_F(LoginTest, TriesLeftAreReadAsTheHexadecimalDigitsTheyAre)
{
    auto image = Gen1Image();
    image.pins[0x02].maxTries = 15;
    image.pins[0x02].remainingTries = 12;
    FakePcsc::AddReader(ReaderA);
    Insert(ReaderA, image, DovEidAtr);
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    // Eleven tries are left ("0B"), not none.
    EXPECT_EQ(Login(session, "999999"), CKR_PIN_INCORRECT);
    EXPECT_EQ(TriesLeft(0x02), 11);
    EXPECT_EQ(Login(session, IdentificationPin()), CKR_OK);
}

TEST_F(LoginTest, SetPinNeedsAReadWriteSessionAndLogsNobodyIn)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE readOnly = Open(1);
    const CK_SESSION_HANDLE session = Open(1, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(SetPin(readOnly, SignaturePin(), "654321"), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(SetPin(session, SignaturePin(), "654321"), CKR_OK);
    // The change needed no login and made none.
    EXPECT_EQ(SessionState(session), CKS_RW_PUBLIC_SESSION);
    CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
    EXPECT_EQ(f->C_DigestInit(session, &sha256), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SignInit(session, 3), CKR_USER_NOT_LOGGED_IN);

    EXPECT_EQ(Login(session, SignaturePin()), CKR_PIN_INCORRECT);
    ASSERT_EQ(Login(session, "654321"), CKR_OK);
    // Logged in, the new PIN becomes the one kept for the operations.
    ASSERT_EQ(SetPin(session, "654321", "777777"), CKR_OK);
    EXPECT_EQ(SignInit(session, 3), CKR_OK);
    Bytes signature;
    EXPECT_EQ(Sign(session, DigestInfoSha256(Digest(Message(10))), signature), CKR_OK);
}

TEST_F(LoginTest, APinChangeTheCardRefusesLeavesTheLoginAsItWas)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    EXPECT_EQ(SetPin(session, "999999", "111111"), CKR_PIN_INCORRECT);
    EXPECT_TRUE(Token(2).flags & CKF_USER_PIN_COUNT_LOW);
    // The card's PIN is unchanged, and so are the login and its cached PIN.
    EXPECT_EQ(SessionState(session), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(Login(session, IdentificationPin()), CKR_USER_ALREADY_LOGGED_IN);
    ASSERT_EQ(SignInit(session, 3), CKR_OK);
    Bytes signature;
    EXPECT_EQ(Sign(session, DigestInfoSha256(Digest(Message(10))), signature), CKR_OK);

    EXPECT_EQ(SetPin(session, IdentificationPin(), ""), CKR_GENERAL_ERROR) << "the card layer refuses an empty PIN";
    ASSERT_EQ(SignInit(session, 3), CKR_OK);
    EXPECT_EQ(Sign(session, DigestInfoSha256(Digest(Message(11))), signature), CKR_OK);
    CK_UTF8CHAR pin[] = "234567";
    EXPECT_EQ(f->C_SetPIN(session, pin, 6, nullptr, 6), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_SetPIN(session, nullptr, 6, pin, 6), CKR_ARGUMENTS_BAD);
}

TEST_F(LoginTest, ACachedPinTheCardRejectsIsWipedAndTheLoginEnded)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    // Another program changes the PIN behind the module's back.
    const Bytes change = [] {
        Bytes apdu = {0x00, 0x24, 0x00, 0x02, 12};
        const std::string pins = IdentificationPin() + "111111";
        apdu.insert(apdu.end(), pins.begin(), pins.end());
        return apdu;
    }();
    ASSERT_EQ(cards[ReaderA]->Transmit(change), (Bytes{0x90, 0x00}));

    ASSERT_EQ(SignInit(session, 3), CKR_OK);
    Bytes signature;
    EXPECT_EQ(Sign(session, DigestInfoSha256(Digest(Message(10))), signature), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(TriesLeft(0x02), 5);
    // The rejected PIN is gone: no retry of the host costs another try.
    EXPECT_EQ(SessionState(session), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(SignInit(session, 3), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(TriesLeft(0x02), 5);
    EXPECT_EQ(Login(session, "111111"), CKR_OK);
}

TEST_F(LoginTest, ContextSpecificLoginKeepsTheLoginOfAnAlwaysAuthenticateKey)
{
    ReaderWithCard();
    Initialize();
    // Slot 1: the non-repudiation key (3) wants the PIN for every use.
    const CK_SESSION_HANDLE session = Open(1);
    EXPECT_EQ(Login(session, SignaturePin(), CKU_CONTEXT_SPECIFIC), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(Login(session, SignaturePin()), CKR_OK);
    EXPECT_EQ(Login(session, SignaturePin(), CKU_CONTEXT_SPECIFIC), CKR_OPERATION_NOT_INITIALIZED);
    const Bytes data = DigestInfoSha256(Digest(Message(33)));

    // Without the context login the signature ends the login.
    ASSERT_EQ(SignInit(session, 3), CKR_OK);
    Bytes signature;
    ASSERT_EQ(Sign(session, data, signature), CKR_OK);
    EXPECT_EQ(SessionState(session), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(SignInit(session, 3), CKR_USER_NOT_LOGGED_IN);

    // With it the login stays.
    ASSERT_EQ(Login(session, SignaturePin()), CKR_OK);
    ASSERT_EQ(SignInit(session, 3), CKR_OK);
    ASSERT_EQ(Login(session, SignaturePin(), CKU_CONTEXT_SPECIFIC), CKR_OK);
    ASSERT_EQ(Sign(session, data, signature), CKR_OK);
    EXPECT_EQ(SessionState(session), CKS_RO_USER_FUNCTIONS);

    // A wrong context PIN is an incorrect PIN, and the signature is refused.
    ASSERT_EQ(SignInit(session, 3), CKR_OK);
    EXPECT_EQ(Login(session, "999999", CKU_CONTEXT_SPECIFIC), CKR_PIN_INCORRECT);
    EXPECT_EQ(Sign(session, data, signature), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(Sign(session, data, signature), CKR_OPERATION_NOT_INITIALIZED) << "the operation ended";
    EXPECT_EQ(SessionState(session), CKS_RO_USER_FUNCTIONS) << "the user's own login stays";

    // Nobody logged in: the operation is there, the login is not.
    ASSERT_EQ(SignInit(session, 3), CKR_OK);
    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    EXPECT_EQ(Login(session, SignaturePin(), CKU_CONTEXT_SPECIFIC), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(LoginTest, AResetCardRunsTheLoginAgainButNotThePinChange)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    // Opening a transaction meets the reset on its next presence query.
    FakePcsc::ResetCard(ReaderA);
    ClearLog();
    EXPECT_EQ(Login(session, IdentificationPin()), CKR_OK);
    const auto lines = Log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ENTER C_Login"), 2);
    ASSERT_EQ(f->C_Logout(session), CKR_OK);

    // A reset reported by the card during the change is not tried again.
    FakePcsc::FailNext(FakePcsc::Call::BeginTransaction, SCARD_W_RESET_CARD, 3);
    EXPECT_EQ(SetPin(session, IdentificationPin(), "222222"), CKR_GENERAL_ERROR);
    EXPECT_EQ(Login(session, IdentificationPin()), CKR_OK) << "the PIN was not changed";

    // Logged in, the card may hold either PIN after the reset: the cached one
    // is not tried on it, and the login ends.
    const int tries = TriesLeft(0x02);
    FakePcsc::FailNext(FakePcsc::Call::BeginTransaction, SCARD_W_RESET_CARD, 3);
    EXPECT_EQ(SetPin(session, IdentificationPin(), "222222"), CKR_GENERAL_ERROR);
    EXPECT_EQ(SessionState(session), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(SignInit(session, 3), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(TriesLeft(0x02), tries);
    EXPECT_EQ(Login(session, IdentificationPin()), CKR_OK);
}

// Only a change the card refused with a status word, or one that failed
// before the change command left, leaves the card's PIN known: the login
// and its cached PIN stay. Whatever else befalls the change once it may have
// reached the card leaves the card holding either PIN: the login ends, and
// the old PIN is never tried on a card that may hold the new one.
TEST_F(LoginTest, APinChangeWhoseAnswerIsLostEndsTheLogin)
{
    const std::string newPin = "246813";
    using Card = Vcard::VirtualCard;
    // What the card's side makes of the first change command (CHANGE
    // REFERENCE DATA); the card itself answers every other command.
    using OnChange = std::function<Bytes(Card&, const Bytes&)>;
    const auto losesAnswer = [](LONG result) -> OnChange {
        return [result](Card& card, const Bytes& command) {
            const Bytes answer = card.Transmit(command);
            FakePcsc::LoseNextAnswer(result);
            return answer;
        };
    };
    const struct {
        const char* name;
        OnChange onChange;
        // Scripted just before the change.
        std::function<void()> before;
        CK_RV result;
        // The card holds the new PIN afterwards.
        bool cardChanged;
        bool loginKept;
    } cases[] = {
        {"refused by the card with a status word", [](Card&, const Bytes&) { return Bytes{0x6A, 0x80}; }, nullptr,
         CKR_GENERAL_ERROR, false, true},
        // Opening the channel is tried twice.
        {"a channel that fails to open", nullptr,
         [] { FakePcsc::FailNext(FakePcsc::Call::Transmit, SCARD_F_COMM_ERROR, 2); }, CKR_GENERAL_ERROR, false,
         true},
        {"a reset met before the change", nullptr,
         [] { FakePcsc::FailNext(FakePcsc::Call::BeginTransaction, SCARD_W_RESET_CARD, 3); }, CKR_GENERAL_ERROR,
         false, false},
        // The card layer sends the change again after the reset, and the card
        // that made it refuses the old PIN.
        {"a reset after the card made the change", losesAnswer(SCARD_W_RESET_CARD), nullptr, CKR_PIN_INCORRECT,
         true, false},
        {"the answer lost to a communication failure", losesAnswer(SCARD_F_COMM_ERROR), nullptr, CKR_GENERAL_ERROR,
         true, false},
        {"an answer without a status word",
         [](Card& card, const Bytes& command) {
             card.Transmit(command);
             return Bytes{};
         },
         nullptr, CKR_GENERAL_ERROR, true, false},
        {"an answer whose MAC does not verify",
         [](Card& card, const Bytes& command) {
             Bytes answer = card.Transmit(command);
             // The MAC's last byte, just before the status word.
             answer.at(answer.size() - 3) ^= 0x01;
             return answer;
         },
         nullptr, CKR_GENERAL_ERROR, true, false},
    };
    const Bytes data = DigestInfoSha256(Digest(Message(10)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f->C_Finalize(nullptr);
        FakePcsc::Reset();
        ReaderWithCard();
        Initialize();
        const CK_SESSION_HANDLE session = Open(2, CKF_SERIAL_SESSION | CKF_RW_SESSION);
        ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
        const int allTries = TriesLeft(0x02);
        // Started under the login; the signature is asked for after the change.
        ASSERT_EQ(SignInit(session, 3), CKR_OK);

        const auto card = cards[ReaderA];
        const OnChange onChange = c.onChange;
        const auto changes = std::make_shared<int>(0);
        FakePcsc::SetResponder(ReaderA, [card, onChange, changes](const Bytes& command) {
            // Inside the channel too, which keeps the instruction byte.
            const bool isChange = command.size() > 1 && command[1] == 0x24;
            if (isChange && onChange && (*changes)++ == 0)
                return onChange(*card, command);
            return card->Transmit(command);
        });
        if (c.before)
            c.before();
        EXPECT_EQ(SetPin(session, IdentificationPin(), newPin), c.result);
        const int tries = TriesLeft(0x02);

        const std::size_t since = FakePcsc::Sent().size();
        Bytes signature;
        EXPECT_EQ(Sign(session, data, signature), c.loginKept ? CKR_OK : CKR_USER_NOT_LOGGED_IN);
        if (!c.loginKept) {
            EXPECT_FALSE(SentVerify(since)) << "the cached PIN was tried on the card";
        }
        EXPECT_EQ(TriesLeft(0x02), tries);
        EXPECT_EQ(SessionState(session), c.loginKept ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION);
        // The card holds the PIN the case says, and the host logs in with it.
        if (!c.loginKept) {
            EXPECT_EQ(Login(session, c.cardChanged ? newPin : IdentificationPin()), CKR_OK);
        }
        EXPECT_EQ(TriesLeft(0x02), allTries);
    }
}

TEST_F(LoginTest, NoPinReachesTheLog)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(1, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    ClearLog();
    EXPECT_EQ(Login(session, "918273"), CKR_PIN_INCORRECT);
    ASSERT_EQ(Login(session, SignaturePin()), CKR_OK);
    ASSERT_EQ(SetPin(session, SignaturePin(), "564738"), CKR_OK);
    ASSERT_EQ(SignInit(session, 3), CKR_OK);
    ASSERT_EQ(Login(session, "564738", CKU_CONTEXT_SPECIFIC), CKR_OK);
    const auto lines = Log();
    EXPECT_TRUE(Contains(lines, "C_Login to session " + std::to_string(session) + "."));
    for (const auto& line : lines)
        for (const char* pin : {"918273", "123456", "564738"})
            EXPECT_EQ(line.find(pin), std::string::npos) << line;
}

} // namespace
} // namespace Pkcs11Test
