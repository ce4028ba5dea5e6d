// What the card manager adds to the card library: RESET RETRY COUNTER and the
// PIN reset on top of it, the card session guard, the number and version texts.
#include "manager/CardLibrary/CardSession.h"
#include "manager/CardLibrary/NumberFormat.h"
#include "manager/CardLibrary/PinReset.h"
#include "manager/CardLibrary/VersionText.h"

#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/Pin.h"

#include <gtest/gtest.h>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using Testing::CatchTerminal;
using Testing::ScriptedHandler;

// The tests below read 5 back as the tries after a successful reset, and 2 as the tries a failure
// leaves untouched. The maximum length is set so that an empty value can be replaced with blanks.
std::shared_ptr<Pin> MakePin(ICommandHandler& handler, const std::string& name, std::uint8_t maxLength)
{
    auto pin = std::make_shared<Pin>(handler, name, bytes{}, 5, 2, 0xFF00, 0xFF00);
    pin->SetMaxLength(maxLength);
    return pin;
}

// P1 2 sends the new value. P2 is the reference 0x01, Lc is 06, and the data is "123456" as ASCII.
TEST(ResetRetryCounter, NewValueGoesWithP1Two)
{
    ScriptedHandler handler;
    handler.Expect("00 2C 02 01 06 313233343536 00", "9000");
    ResetRetryCounter(handler, 0x01, "123456");
    EXPECT_TRUE(handler.Done());
}

// An empty value switches P1 to 3 and sends no data field, only the trailing 00.
TEST(ResetRetryCounter, EmptyValueResetsTheCounterAlone)
{
    ScriptedHandler handler;
    handler.Expect("00 2C 03 05 00", "9000");
    ResetRetryCounter(handler, 0x05, "");
    EXPECT_TRUE(handler.Done());
}

// With raiseOnStatus the handler turns the 6982 status into an exception: code -5, with the status
// text as its message.
TEST(ResetRetryCounter, RefusalRaisesThroughTheHandlersCheck)
{
    ScriptedHandler handler;
    handler.raiseOnStatus = true;
    handler.Answer("6982");
    const auto e = CatchTerminal([&] { ResetRetryCounter(handler, 0x02, "123456"); });
    EXPECT_EQ(e.Code(), -5);
    EXPECT_EQ(e.message, "6982");
}

// P2 comes from the PIN's name "02" and the data is "765432" in ASCII. After 9000 the remaining
// tries go back to 5.
TEST(ResetPin, SuccessRefillsTheTries)
{
    ScriptedHandler handler;
    handler.Expect("00 2C 02 02 06 373635343332 00", "9000");
    auto pin = MakePin(handler, "02", 8);
    ResetPin(*pin, "765432");
    EXPECT_EQ(pin->GetRemTries(), 5);
}

// The card never receives an empty reset from here: blanks one longer than
// the maximum length take its place.
TEST(ResetPin, EmptyValueBecomesBlanks)
{
    // A maximum length of 8 gives nine 0x20 bytes, hence Lc 09.
    ScriptedHandler handler;
    handler.Expect("00 2C 02 05 09 202020202020202020 00", "9000");
    auto pin = MakePin(handler, "05", 8);
    ResetPin(*pin, "");
    EXPECT_TRUE(handler.Done());
}

// This PIN never had SetMaxLength called, so no blank value can be built. The call fails with -4
// before anything reaches the handler.
TEST(ResetPin, EmptyValueWithoutKnownLengthIsRefusedUnsent)
{
    ScriptedHandler handler;
    auto pin = std::make_shared<Pin>(handler, "01", bytes{}, 5, 2, 0xFF00, 0xFF00);
    EXPECT_EQ(CatchTerminal([&] { ResetPin(*pin, ""); }).Code(), -4);
    EXPECT_TRUE(handler.sent.empty());
}

TEST(ResetPin, WrongValueKeepsTheReportedTries)
{
    ScriptedHandler handler;
    // The -6 carries only a message and no tries count.
    handler.Throw(ErrorCode::PinVerificationFailed, "Wrong PIN value.");
    auto pin = MakePin(handler, "02", 8);
    // A -6 whose details are no tries count leaves the counter alone.
    EXPECT_EQ(CatchTerminal([&] { ResetPin(*pin, "123456"); }).Code(), -6);
    EXPECT_EQ(pin->GetRemTries(), 2);
}

TEST(ResetPin, OtherFailuresPassUnchanged)
{
    ScriptedHandler handler;
    handler.Throw(ErrorCode::CardRemoved, "Card has been removed.");
    auto pin = MakePin(handler, "02", 8);
    // A removed card keeps its own code, -13, and the tries stay at 2.
    EXPECT_EQ(CatchTerminal([&] { ResetPin(*pin, "123456"); }).Code(), -13);
    EXPECT_EQ(pin->GetRemTries(), 2);
}

// A card whose transaction and channel calls are counted.
class CountingCard : public Card {
public:
    // The scripted 9000 answer queued in MakeCountingCard is used up by the Card constructor.
    explicit CountingCard(std::shared_ptr<ICommandHandler> handler)
        : Card("Reader", "3B00", std::move(handler), false, "", "Card")
    {
    }
    // The throw comes before the increment, so a failed begin leaves depth at 0.
    void BeginTransaction() override
    {
        if (failBegin)
            throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
        ++depth;
    }
    // Depth drops before the possible throw, so a failing end still counts as ended;
    // ClosingFailuresAreSwallowed relies on this.
    void EndTransaction() override
    {
        --depth;
        if (failEnd)
            throw TerminalException(ErrorCode::ConnectionReset, "Smart card connection has been reset.");
    }
    // Each requested type is recorded before any failure. None, recorded as 0, is the closing
    // call.
    void OpenSecureChannel(SecureChannelType type) override
    {
        opened.push_back(static_cast<int>(type));
        if (type != SecureChannelType::None && failOpen)
            throw TerminalException(ErrorCode::SecureChannelCorrupt, "no channel");
        if (type == SecureChannelType::None && failClose)
            throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    }

    int depth = 0;
    std::vector<int> opened;
    bool failBegin = false;
    bool failOpen = false;
    bool failClose = false;
    bool failEnd = false;
};

std::shared_ptr<CountingCard> MakeCountingCard()
{
    auto handler = std::make_shared<ScriptedHandler>();
    handler->Answer("9000"); // the UUID read of the card's construction
    return std::make_shared<CountingCard>(handler);
}

// The expected vectors show ProfileKeys recorded as 4 and RemoteService as 5, each followed by 0
// for None. The exception path must close and end exactly as the normal one does.
TEST(CardSession, ReleasesOnEveryPath)
{
    auto card = MakeCountingCard();
    {
        CardSession session(card, SecureChannelType::ProfileKeys);
        EXPECT_EQ(card->depth, 1);
    }
    EXPECT_EQ(card->depth, 0);
    EXPECT_EQ(card->opened, (std::vector<int>{4, 0}));

    card->opened.clear();
    try {
        CardSession session(card, SecureChannelType::RemoteService);
        throw std::runtime_error("the operation failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(card->depth, 0);
    EXPECT_EQ(card->opened, (std::vector<int>{5, 0}));
}

TEST(CardSession, FailedChannelEndsTheTransaction)
{
    auto card = MakeCountingCard();
    card->failOpen = true;
    // The channel failure surfaces as -8, and the transaction begun before it is already ended.
    EXPECT_EQ(CatchTerminal([&] { CardSession session(card, SecureChannelType::ProfileKeys); }).Code(), -8);
    EXPECT_EQ(card->depth, 0);
}

TEST(CardSession, FailedBeginLeavesNothingToEnd)
{
    auto card = MakeCountingCard();
    card->failBegin = true;
    // Nothing is ended and no channel is requested when the begin itself fails with -13.
    EXPECT_EQ(CatchTerminal([&] { CardSession session(card, SecureChannelType::ProfileKeys); }).Code(), -13);
    EXPECT_EQ(card->depth, 0);
    EXPECT_TRUE(card->opened.empty());
}

// A card that cannot be released quietly still has its transaction ended.
TEST(CardSession, ClosingFailuresAreSwallowed)
{
    auto card = MakeCountingCard();
    card->failClose = true;
    card->failEnd = true;
    {
        CardSession session(card, SecureChannelType::ProfileKeys);
        // Closing twice and then destroying must end the transaction only once; otherwise depth
        // would go below zero.
        session.Close();
        session.Close();
    }
    EXPECT_EQ(card->depth, 0);
}

struct NumberCase {
    double number;
    int precision;
    const char* text;
};

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, Formats)
{
    // The cases show rounding to the precision (0.9765625 at 2 gives "0.98") and 1.5 kept at two
    // places as "1.50". Whole numbers give one decimal, "1.0" or "12.0", whatever the precision,
    // except at precision 0, which gives "2".
    EXPECT_EQ(ToString(GetParam().number, GetParam().precision), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberText,
                         ::testing::Values(NumberCase{0.9765625, 2, "0.98"}, NumberCase{1.0, 2, "1.0"},
                                           NumberCase{1.5, 2, "1.50"}, NumberCase{2.0, 0, "2"},
                                           NumberCase{0.0, 2, "0.0"}, NumberCase{12.0, 3, "12.0"},
                                           NumberCase{-3.0, 2, "-3.0"}, NumberCase{1234567.25, 1, "1234567.2"},
                                           NumberCase{10.0, 1, "10.0"}));

// The four numbers are joined by dots, then a blank, then the text. The blank stays even when the
// text is empty, and negative numbers print their sign.
TEST(VersionText, NumbersThenText)
{
    EXPECT_EQ(ToString(Version{1, 2, 3, 4, "B"}), "1.2.3.4 B");
    EXPECT_EQ(ToString(Version{1, 2, 3, 4, ""}), "1.2.3.4 ");
    EXPECT_EQ(ToString(Version{-1, 0, 10, 255, "rc"}), "-1.0.10.255 rc");
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
