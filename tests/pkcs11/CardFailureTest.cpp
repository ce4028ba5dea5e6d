// What a host gets when the card library fails under each kind of work the
// module gives the card: a read of the token (failures the entry frame
// answers), a key used after the slot's cached PIN, a PIN the host gives at
// login, and a PIN change. One table, each failure made the way a card or
// the PC/SC service makes it.
#include "tests/pkcs11/HostCrypto.h"
#include "tests/pkcs11/ModuleTest.h"

#include <stdexcept>

namespace Pkcs11Test {
namespace {

// Each failure as the test makes it happen.
enum class Failure {
    Removed,           // PC/SC answers that the card was removed, at the transaction
    Reset,             // PC/SC answers that the card was reset, at every transaction
    WrongPin,          // the card answers 63Cx to the PIN
    LastWrongPin,      // the card answers 63C0: its last try went
    PinBlocked,        // the card answers 6983: no try was left
    Refused,           // a plain 6A80 in place of the card's answer
    LibraryFailure,    // PC/SC answers an error the library knows no meaning of
    StandardException, // the PC/SC layer throws std::runtime_error
};

enum class Work { TokenRead, KeyUse, Login, PinChange };

// No entry point lets a PIN refusal reach the frame during a token read.
constexpr CK_RV None = ~CK_RV{0};

class CardFailureTest : public ModuleTest {
protected:
    static constexpr std::uint8_t IdentificationPinReference = 0x02;
    static constexpr std::uint8_t Verify = 0x20;
    static constexpr std::uint8_t ChangeReferenceData = 0x24;
    static constexpr std::uint8_t GetAppletStatus = 0x81;

    void TearDown() override
    {
        FakePcsc::SetCallHook(nullptr);
        ModuleTest::TearDown();
    }

    // The card's answer to a plain command, sent behind the module's back.
    Bytes Direct(std::uint8_t ins, const std::string& data)
    {
        // Put together as text: growing a vector of bytes trips false bounds
        // warnings of optimised GCC builds.
        std::string apdu(5, '\0');
        apdu[1] = static_cast<char>(ins);
        apdu[3] = static_cast<char>(IdentificationPinReference);
        apdu[4] = static_cast<char>(data.size());
        apdu += data;
        return cards[ReaderA]->Transmit(Bytes(apdu.begin(), apdu.end()));
    }

    int TriesLeft() { return cards[ReaderA]->Snapshot().pins.at(IdentificationPinReference).remainingTries; }

    // Wrong PINs at the card until `left` tries remain.
    void CountDownTo(int left)
    {
        while (TriesLeft() > left)
            Direct(Verify, "999999");
    }

    // Every transaction the module begins from now on fails with `result`,
    // or throws a standard exception for 0.
    static void FailTransactions(LONG result)
    {
        FakePcsc::SetCallHook([result](FakePcsc::Call call) {
            if (call != FakePcsc::Call::BeginTransaction)
                return;
            if (result == 0)
                throw std::runtime_error("no memory left");
            FakePcsc::FailNext(call, result);
        });
    }

    // The card answers commands of that instruction with a plain 6A80.
    void RefuseInstruction(std::uint8_t ins)
    {
        const auto card = cards[ReaderA];
        FakePcsc::SetResponder(ReaderA, [card, ins](const FakePcsc::Bytes& command) {
            if (command.size() > 1 && command[1] == ins)
                return FakePcsc::Bytes{0x6A, 0x80};
            return card->Transmit(command);
        });
    }

    CK_RV Run(Work work, Failure failure)
    {
        auto image = Gen1Image();
        // A PIN the host gives meets the card's counter as it is.
        if (work == Work::Login || work == Work::PinChange) {
            if (failure == Failure::LastWrongPin)
                image.pins[IdentificationPinReference].remainingTries = 1;
            if (failure == Failure::PinBlocked)
                image.pins[IdentificationPinReference].remainingTries = 0;
        }
        FakePcsc::AddReader(ReaderA);
        Insert(ReaderA, image, DovEidAtr);
        Initialize();
        const CK_SESSION_HANDLE session = Open(2, CKF_SERIAL_SESSION | CKF_RW_SESSION);
        CK_TOKEN_INFO info{};
        // The serial number is read once, before the failure.
        EXPECT_EQ(f->C_GetTokenInfo(2, &info), CKR_OK);
        if (work == Work::KeyUse) {
            EXPECT_EQ(Login(session, IdentificationPin()), CKR_OK);
            CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
            EXPECT_EQ(f->C_SignInit(session, &mechanism, 3), CKR_OK);
            // The cached PIN goes wrong: another program changes the card's PIN.
            if (failure == Failure::WrongPin || failure == Failure::LastWrongPin || failure == Failure::PinBlocked) {
                EXPECT_EQ(Direct(ChangeReferenceData, IdentificationPin() + "111111"), (Bytes{0x90, 0x00}));
                if (failure == Failure::LastWrongPin)
                    CountDownTo(1);
                if (failure == Failure::PinBlocked)
                    CountDownTo(0);
            }
        }

        const bool pinRefusal =
            failure == Failure::WrongPin || failure == Failure::LastWrongPin || failure == Failure::PinBlocked;
        switch (failure) {
        case Failure::Removed:
            FailTransactions(SCARD_W_REMOVED_CARD);
            break;
        case Failure::Reset:
            FailTransactions(SCARD_W_RESET_CARD);
            break;
        case Failure::LibraryFailure:
            FailTransactions(SCARD_E_NOT_TRANSACTED);
            break;
        case Failure::StandardException:
            FailTransactions(0);
            break;
        case Failure::Refused:
            RefuseInstruction(work == Work::TokenRead   ? GetAppletStatus
                              : work == Work::PinChange ? ChangeReferenceData
                                                        : Verify);
            break;
        default:
            break;
        }

        const std::string pin = pinRefusal && work != Work::KeyUse ? "999999" : IdentificationPin();
        CK_RV rv = None;
        switch (work) {
        case Work::TokenRead:
            if (!pinRefusal)
                rv = f->C_GetTokenInfo(2, &info);
            break;
        case Work::KeyUse: {
            Bytes data = DigestInfoSha256(Digest(Message(20)));
            Bytes signature(256);
            CK_ULONG length = signature.size();
            rv = f->C_Sign(session, data.data(), data.size(), signature.data(), &length);
            break;
        }
        case Work::Login:
            rv = Login(session, pin);
            break;
        case Work::PinChange: {
            std::string oldPin = pin;
            std::string newPin = "222222";
            rv = f->C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin.data()), oldPin.size(),
                             reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), newPin.size());
            break;
        }
        }
        FakePcsc::SetCallHook(nullptr);
        return rv;
    }
};

TEST_F(CardFailureTest, EachFailureGivesTheResultOfTheWorkItInterrupts)
{
    const struct {
        const char* name;
        Failure failure;
        CK_RV tokenRead;
        CK_RV keyUse;
        CK_RV login;
        CK_RV pinChange;
    } cases[] = {
        {"removed", Failure::Removed, CKR_FUNCTION_FAILED, CKR_DEVICE_REMOVED, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
        // Run again by the frame, except the change, which the card may have made.
        {"reset, after the last run", Failure::Reset, CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED,
         CKR_GENERAL_ERROR},
        {"wrong PIN, tries left", Failure::WrongPin, None, CKR_USER_NOT_LOGGED_IN, CKR_PIN_INCORRECT,
         CKR_PIN_INCORRECT},
        {"wrong PIN, no try left", Failure::LastWrongPin, None, CKR_USER_NOT_LOGGED_IN, CKR_PIN_LOCKED,
         CKR_PIN_INCORRECT},
        {"PIN blocked", Failure::PinBlocked, None, CKR_USER_NOT_LOGGED_IN, CKR_PIN_LOCKED, CKR_PIN_LOCKED},
        {"another status word", Failure::Refused, CKR_FUNCTION_FAILED, CKR_DEVICE_ERROR, CKR_GENERAL_ERROR,
         CKR_GENERAL_ERROR},
        {"library failure, no status word", Failure::LibraryFailure, CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED,
         CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
        {"standard exception", Failure::StandardException, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR, CKR_DEVICE_ERROR,
         CKR_GENERAL_ERROR},
    };
    for (const auto& c : cases) {
        const struct {
            const char* name;
            Work work;
            CK_RV expected;
        } works[] = {{"token read", Work::TokenRead, c.tokenRead},
                     {"key use", Work::KeyUse, c.keyUse},
                     {"login", Work::Login, c.login},
                     {"PIN change", Work::PinChange, c.pinChange}};
        for (const auto& w : works) {
            SCOPED_TRACE(std::string(c.name) + ", " + w.name);
            EXPECT_EQ(Run(w.work, c.failure), w.expected);
            f->C_Finalize(nullptr);
            FakePcsc::Reset();
            cards.clear();
        }
    }
}

} // namespace
} // namespace Pkcs11Test
