// The entry frame and the result names on their own: what each kind of
// failure below the frame becomes, and the lines it leaves.
#include "tests/pkcs11/UnitLog.h"

#include "pkcs11/EntryFrame.h"
#include "pkcs11/ResultNames.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Pkcs11Test {
namespace {

using namespace Dov::Ziruvorozo::Pkcs11;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::StatusWordException;
using Dov::Ziruvorozo::Terminal::TerminalException;

class FrameUnitTest : public ::testing::Test {
protected:
    void SetUp() override { UnitLog::Get().Clear(); }

    static std::vector<std::string> Log() { return UnitLog::Get().Texts(); }
};

// The work counts its own runs: the first throws a ConnectionReset, and the frame calls the whole
// lambda again, which then returns CKR_OK. So runs ends at 2, and the log holds two ENTER lines
// but a single EXIT line.
TEST_F(FrameUnitTest, AResetConnectionRunsTheWholeCallAgain)
{
    int runs = 0;
    const CK_RV rv = EntryFrame::Run("C_Test", [&]() -> EntryResult {
        if (++runs == 1)
            throw TerminalException(ErrorCode::ConnectionReset, "Card connection has been reset.");
        return CKR_OK;
    });
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(Log(), (std::vector<std::string>{"ENTER C_Test", "ENTER C_Test", "EXIT C_Test with CKR_OK"}));
}

// Every run throws a reset. The frame stops after the third run and returns CKR_FUNCTION_FAILED.
TEST_F(FrameUnitTest, AThirdResetEndsTheCall)
{
    int runs = 0;
    const CK_RV rv = EntryFrame::Run("C_Test", [&]() -> EntryResult {
        ++runs;
        throw TerminalException(ErrorCode::ConnectionReset, "Card connection has been reset.");
    });
    EXPECT_EQ(rv, CKR_FUNCTION_FAILED);
    EXPECT_EQ(runs, 3);
    const auto lines = UnitLog::Get().Lines();
    // Four lines: three ENTER lines, one per run, then the one EXIT line. That puts the third
    // ENTER at index 2 and the exit at index 3. The exit line is at Error and ends with the
    // exception's text and code [-10].
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].text, "ENTER C_Test");
    EXPECT_EQ(lines[3].severity, "Error");
    EXPECT_EQ(lines[3].text, "EXIT C_Test with CKR_FUNCTION_FAILED. Terminal exception: Card connection has been "
                             "reset. Error code [-10]");
}

// Each case throws from inside the work, with no CardFailureResult::Answer between it and the
// frame. Terminal and status-word exceptions become CKR_FUNCTION_FAILED with "Terminal exception:"
// and an error code; standard exceptions and anything else become CKR_GENERAL_ERROR.
TEST_F(FrameUnitTest, FailuresBelowTheFrameBecomeResults)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
        CK_RV expected;
        std::string line;
    };
    const Case cases[] = {
        {"card removed, not run again",
         [] { throw TerminalException(ErrorCode::CardRemoved, "Card has been removed."); }, CKR_FUNCTION_FAILED,
         "EXIT C_Test with CKR_FUNCTION_FAILED. Terminal exception: Card has been removed. Error code [-13]"},
        {"wrong PIN", [] { throw TerminalException(ErrorCode::PinVerificationFailed, "Wrong PIN value.", "02"); },
         CKR_FUNCTION_FAILED,
         "EXIT C_Test with CKR_FUNCTION_FAILED. Terminal exception: Wrong PIN value. 02 Error code [-6]"},
        {"wrong PIN, no try left",
         [] { throw TerminalException(ErrorCode::PinVerificationFailed, "Wrong PIN value.", "00", 0x63C0); },
         CKR_FUNCTION_FAILED,
         "EXIT C_Test with CKR_FUNCTION_FAILED. Terminal exception: Wrong PIN value. 00 Error code [-6]"},
        {"PIN blocked", [] { throw StatusWordException(0x6983); }, CKR_FUNCTION_FAILED,
         "EXIT C_Test with CKR_FUNCTION_FAILED. Terminal exception: 6983 Error code [-5]"},
        {"another status word", [] { throw StatusWordException(0x6A80); }, CKR_FUNCTION_FAILED,
         "EXIT C_Test with CKR_FUNCTION_FAILED. Terminal exception: 6A80 Error code [-5]"},
        {"standard exception", [] { throw std::bad_alloc(); }, CKR_GENERAL_ERROR,
         "EXIT C_Test with CKR_GENERAL_ERROR. Exception: std::bad_alloc"},
        {"anything else", [] { throw 42; }, CKR_GENERAL_ERROR, "EXIT C_Test CKR_GENERAL_ERROR. Unhandled exception."},
        {"a text, as the digest classes throw", [] { throw "digest failed"; }, CKR_GENERAL_ERROR,
         "EXIT C_Test CKR_GENERAL_ERROR. Unhandled exception."},
    };
    // The log is cleared for each case, so its lines are exactly this case's ENTER and EXIT.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitLog::Get().Clear();
        // c.fail always throws, so the lambda's return CKR_OK is never reached. The value compared
        // is the frame's own mapping of the exception.
        EXPECT_EQ(EntryFrame::Run("C_Test", [&]() -> EntryResult {
                      c.fail();
                      return CKR_OK;
                  }),
                  c.expected);
        const auto lines = UnitLog::Get().Lines();
        // Exactly two lines: none of these failures makes the frame run the work again, unlike a
        // reset.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, "ENTER C_Test");
        EXPECT_EQ(lines[1].severity, "Error");
        EXPECT_EQ(lines[1].text, c.line);
        // The lock was released on the way out.
        std::thread([] {
            EXPECT_TRUE(ModuleState::Instance().SyncLock().try_lock());
            ModuleState::Instance().SyncLock().unlock();
        }).join();
    }
}

// A failure the work answers itself (CardFailureResult::Answer) never
// reaches the frame's handlers. One of the card library whose result tells
// the host nothing of it is still named on the call's exit line, at Error;
// the card's own answers, which the results tell, stay at Debug. A call made
// inside another's work keeps to its own failures.
TEST_F(FrameUnitTest, AnAnsweredFailureWhoseResultDoesNotTellItIsNamedOnTheExitLine)
{
    using Failure = CardFailureResult::Failure;
    using Work = CardFailureResult::Work;
    // Wraps a failure in work that goes through CardFailureResult::Answer for Work::KeyUse. Answer
    // turns the thrown failure into a CK_RV itself, so the frame sees an ordinary return. Each
    // built lambda keeps its own copy of fail and a fresh answered slot per run.
    const auto answering = [](std::function<void()> fail) {
        return [fail]() -> EntryResult {
            std::optional<Failure> answered;
            return CardFailureResult::Answer(Work::KeyUse, answered, [&]() -> CK_RV {
                fail();
                return CKR_OK;
            });
        };
    };
    // An InvalidConfiguration exception, which shows as error code [-11] on the exit line.
    const auto badKey = [] {
        throw TerminalException(ErrorCode::InvalidConfiguration, "Invalid channel key DovEidKeyA.");
    };
    // Through Answer, a refused configuration keeps CKR_FUNCTION_FAILED and its cause at Error.
    // Status word 63C2 and a removed card get their own results (CKR_USER_NOT_LOGGED_IN,
    // CKR_DEVICE_REMOVED) with a bare exit line at Debug. Without Answer, the earlier test gives a
    // removed card CKR_FUNCTION_FAILED at Error.
    const struct {
        const char* name;
        std::function<void()> fail;
        CK_RV expected;
        const char* severity;
        std::string line;
    } cases[] = {
        {"a configuration refused", badKey, CKR_FUNCTION_FAILED, "Error",
         "EXIT C_Test with CKR_FUNCTION_FAILED. Terminal exception: Invalid channel key DovEidKeyA. Error code [-11]"},
        {"a wrong PIN", [] { throw StatusWordException(0x63C2); }, CKR_USER_NOT_LOGGED_IN, "Debug",
         "EXIT C_Test with CKR_USER_NOT_LOGGED_IN"},
        {"a card removed", [] { throw TerminalException(ErrorCode::CardRemoved, "Card has been removed."); },
         CKR_DEVICE_REMOVED, "Debug", "EXIT C_Test with CKR_DEVICE_REMOVED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitLog::Get().Clear();
        EXPECT_EQ(EntryFrame::Run("C_Test", answering(c.fail)), c.expected);
        const auto lines = UnitLog::Get().Lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].severity, c.severity);
        EXPECT_EQ(lines[1].text, c.line);
    }

    // In the first run, the outer work answers badKey itself and only then runs C_Inner, which
    // succeeds. The cause must land on C_Outer's exit line, not on the inner call made after it.
    UnitLog::Get().Clear();
    EXPECT_EQ(EntryFrame::Run("C_Outer",
                              [&]() -> EntryResult {
                                  // .rv takes the answered result straight from the EntryResult,
                                  // without any frame around it.
                                  const CK_RV answered = answering(badKey)().rv;
                                  EXPECT_EQ(EntryFrame::Run("C_Inner", [] { return EntryResult(CKR_OK); }), CKR_OK);
                                  return answered;
                              }),
              CKR_FUNCTION_FAILED);
    // In the second run, the answered failure happens inside C_Inner. Its exit line carries the
    // cause, and C_Outer, returning CKR_OK, exits at Debug with no cause.
    EXPECT_EQ(EntryFrame::Run("C_Outer",
                              [&]() -> EntryResult {
                                  EXPECT_EQ(EntryFrame::Run("C_Inner", answering(badKey)), CKR_FUNCTION_FAILED);
                                  return CKR_OK;
                              }),
              CKR_OK);
    // The severity is put in front of each text so that order, level and wording are checked in
    // one comparison.
    std::vector<std::string> lines;
    for (const auto& line : UnitLog::Get().Lines())
        lines.push_back(line.severity + " " + line.text);
    const std::string cause = ". Terminal exception: Invalid channel key DovEidKeyA. Error code [-11]";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Debug ENTER C_Outer",
                         "Debug ENTER C_Inner",
                         "Debug EXIT C_Inner with CKR_OK",
                         "Error EXIT C_Outer with CKR_FUNCTION_FAILED" + cause,
                         "Debug ENTER C_Outer",
                         "Debug ENTER C_Inner",
                         "Error EXIT C_Inner with CKR_FUNCTION_FAILED" + cause,
                         "Debug EXIT C_Outer with CKR_OK",
                     }));
}

// CKR_PIN_TOO_WEAK has no name in the table, so its exit line ends in "with " and nothing more.
// WithoutExitLine writes only the ENTER line.
TEST_F(FrameUnitTest, ResultsAreNamedAsVersion220NamesThem)
{
    EXPECT_EQ(EntryFrame::Run("C_Test", [] { return EntryResult(CKR_FUNCTION_CANCELED); }), CKR_FUNCTION_CANCELED);
    EXPECT_EQ(EntryFrame::Run("C_Test", [] { return EntryResult(CKR_PIN_TOO_WEAK); }), CKR_PIN_TOO_WEAK);
    EXPECT_EQ(EntryFrame::Run("C_Test", [] { return EntryResult::WithoutExitLine(CKR_OK); }), CKR_OK);
    EXPECT_EQ(Log(), (std::vector<std::string>{"ENTER C_Test", "EXIT C_Test with CKR_FUNCTION_CANCELED",
                                               "ENTER C_Test", "EXIT C_Test with ", "ENTER C_Test"}));

    // begin and rbegin give the lowest and highest values, so the table is ordered by result
    // value. It holds 88 names, from CKR_OK up to CKR_VENDOR_DEFINED at 0x80000000.
    const auto& table = ResultNames::Table();
    EXPECT_EQ(table.size(), 88u);
    EXPECT_EQ(table.begin()->second, "CKR_OK");
    EXPECT_EQ(table.rbegin()->first, 0x80000000UL);
    EXPECT_EQ(table.rbegin()->second, "CKR_VENDOR_DEFINED");
    EXPECT_EQ(ResultNames::Name(0x1B0), "CKR_NEW_PIN_MODE");
    EXPECT_EQ(ResultNames::Name(0x1B1), "CKR_NEXT_OTP");
    EXPECT_EQ(ResultNames::Name(0x200), "CKR_FUNCTION_REJECTED");
    // Results added after 2.20 get an empty name, which is where the bare "with " exit line above
    // comes from.
    for (const CK_RV later : {CKR_ACTION_PROHIBITED, CKR_CURVE_NOT_SUPPORTED, CKR_PIN_TOO_WEAK}) {
        EXPECT_EQ(ResultNames::Name(later), "") << later;
    }
}

} // namespace
} // namespace Pkcs11Test
