/*
 * Exercises Card's command path against a scripted handler. The card's identity fields and the
 * UUID read done at construction come first, followed by how Send cuts long data into chained
 * pieces and passes raw commands through untouched. Further tests map final status words to
 * TerminalException and fetch announced bytes through the channel, and they cover the serial
 * number, the Configure hook and GetAppletStatus. HandlerWithUid scripts the UUID read first, so
 * in each handler's sent list entry 0 is that read and the test's own commands start at entry 1.
 */
#include "CoreFixtures.h"

#include "Terminal/Apdu/FileCommands.h"

#include <gtest/gtest.h>

#include <new>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

// Byte i holds i modulo 256, so every piece's content, and where a cut fell, can be checked by
// value.
bytes Counting(std::size_t length)
{
    bytes data(length);
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<std::uint8_t>(i);
    return data;
}

TEST(CardIdentity, PlainCardReadsItsUuidAndReportsItsFields)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<Card>("Reader A", "3B00", handler, false, "", "Card");

    EXPECT_EQ(card->GetCardUuid(), "04A1B2C3");
    EXPECT_EQ(card->GetTypeName(), "");
    EXPECT_FALSE(card->GetHasTypeName());
    EXPECT_EQ(card->GetDisplayName(), "Card");
    EXPECT_EQ(card->GetATR(), "3B00");
    EXPECT_EQ(card->GetGeneration(), 1);
    EXPECT_FALSE(card->GetIsCacheEnabled());
    EXPECT_EQ(card->GetName(), "Reader A");
    // Done means the single scripted exchange, the UUID read, was used up by the constructor
    // alone.
    EXPECT_TRUE(handler->Done());
}

TEST(CardIdentity, RefusedUuidIsEmptyAndARemovedCardGivesNoCard)
{
    auto refused = std::make_shared<ScriptedHandler>();
    refused->Expect(UidCommand, "6A 81");
    // A refused UUID read gives an empty UUID instead of an exception.
    EXPECT_EQ(Card("Reader A", "3B00", refused, false, "", "Card").GetCardUuid(), "");

    auto removed = std::make_shared<ScriptedHandler>();
    removed->Throw(ErrorCode::CardRemoved, "Card has been removed.");
    // A removal during the UUID read is not swallowed: the constructor throws CardRemoved.
    EXPECT_EQ(CatchTerminal([&] { Card("Reader A", "3B00", removed, false, "", "Card"); }).code, ErrorCode::CardRemoved);
}

TEST(CardChaining, LongCommandIsCutWithTheChainingBit)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    // 257 bytes exceed the 255-byte piece size, so the command is cut into pieces of 255 and 2
    // bytes.
    const bytes data = Counting(257);
    // The first piece only needs 90 00. The answer to the last piece carries the response data CA
    // FE.
    handler->Answer("90 00").Answer("CA FE 90 00");

    const auto response = card->Send(MakeApdu(0x00, 0x2A, 0x80, 0x86, data, 0x00));

    ASSERT_EQ(handler->sent.size(), 3u);
    const auto& first = handler->sent[1];
    const auto& last = handler->sent[2];
    // Every piece except the last has the chaining bit 0x10 set in CLA, and the last piece goes
    // out with the command's own CLA.
    EXPECT_EQ(first.cla, 0x10);
    EXPECT_EQ(first.data, bytes(data.begin(), data.begin() + 255));
    EXPECT_EQ(last.cla, 0x00);
    EXPECT_EQ(last.data, bytes(data.begin() + 255, data.end()));
    // The last piece encodes as header 00 2A 80 86, Lc 02, the bytes at index 255 and 256 (which
    // Counting makes FF and 00), and Le 00.
    EXPECT_EQ(HexText(EncodeApdu(last)), "002A808602FF0000");
    EXPECT_EQ(HexText(response.data), "CAFE");
}

TEST(CardChaining, PieceSizesFollowTheLimit)
{
    struct Case {
        bool channel;
        std::size_t length;
        std::vector<std::size_t> pieces;
    };
    // Without a channel the pieces are at most 255 bytes. With FakeChannel open, its limit of 231
    // applies, so 300 bytes become 231 and 69.
    const Case cases[] = {
        {false, 255, {255}},
        {false, 300, {255, 45}},
        {true, 300, {231, 69}},
        {false, 1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        auto handler = HandlerWithUid();
        auto card = std::make_shared<TestProfile>("Reader A", handler);
        if (c.channel)
            card->OpenSecureChannel(SecureChannelType::ProfileKeys);
        for (std::size_t i = 0; i < c.pieces.size(); ++i)
            handler->Answer(c.channel ? "8E 90 00" : "90 00");

        card->Send(MakeApdu(0x00, 0xD6, 0x00, 0x00, Counting(c.length), 0x00));

        ASSERT_EQ(handler->sent.size(), c.pieces.size() + 1);
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const auto& piece = handler->sent[i + 1];
            // Every piece except the last is expected to carry the chaining bit.
            const bool chained = i + 1 < c.pieces.size();
            // A wrapped piece carries the 87 marker in front.
            EXPECT_EQ(piece.data.size(), c.pieces[i] + (c.channel ? 1 : 0));
            EXPECT_EQ((piece.cla & 0x10) != 0, chained);
            // Pieces are rebuilt commands, never sent raw.
            EXPECT_FALSE(piece.isRaw);
        }
    }
}

TEST(CardChaining, RefusedPieceStopsTheChain)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    handler->Answer("6A 80");

    const auto e = CatchTerminal([&] { card->Send(MakeApdu(0x00, 0xD6, 0x00, 0x00, Counting(300))); });

    EXPECT_EQ(e.code, ErrorCode::InvalidResponse);
    EXPECT_EQ(e.message, "6A80");
    EXPECT_EQ(e.StatusWord(), 0x6A80);
    // Two sent commands, the UUID read and the first piece: the 6A80 on the first piece stops the
    // chain before the remaining 45 bytes are sent.
    EXPECT_EQ(handler->sent.size(), 2u);
}

// A raw command (as the second-generation channel writes it) holds its own
// Lc and Le: it is neither rebuilt nor chained, whatever the data limit.
TEST(CardChaining, RawCommandGoesOutAsItIs)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    ApduCommand raw = MakeApdu(0x0C, 0x2A, 0x9E, 0x9A, Hex("03 87 01 01 00"));
    raw.isRaw = true;

    // The header and data go out byte for byte, with no Lc or Le added. The handler takes the
    // trailing 90 00 as the status, so the inner 90 00 stays in the data.
    handler->Expect("0C 2A 9E 9A 03 87 01 01 00", "99 02 90 00 90 00");
    EXPECT_EQ(HexText(card->Send(raw).data), "99029000");

    // A data limit of 2 is below the raw command's 5 data bytes, yet the command is still sent in
    // one piece.
    handler->maxDataLength = 2;
    handler->Expect("0C 2A 9E 9A 03 87 01 01 00", "90 00");
    card->Send(raw);
    EXPECT_TRUE(handler->Done());
    // Three sent commands: the UUID read and the two raw sends.
    EXPECT_EQ(handler->sent.size(), 3u);
}

TEST(CardStatus, FinalStatusWords)
{
    struct Case {
        const char* answer;
        ErrorCode code; // InternalError: success
        const char* message;
        const char* details;
        std::uint16_t statusWord;
    };
    // 9000 and 6282 both count as success and return the data. Every other word shown becomes
    // InvalidResponse, with the word as upper-case hex text in the message, empty details, and the
    // word itself recoverable through StatusWord.
    const Case cases[] = {
        {"01 02 90 00", ErrorCode::InternalError, "", "", 0},
        {"01 02 62 82", ErrorCode::InternalError, "", "", 0},
        {"6A 82", ErrorCode::InvalidResponse, "6A82", "", 0x6A82},
        {"69 82", ErrorCode::InvalidResponse, "6982", "", 0x6982},
        {"63 C2", ErrorCode::InvalidResponse, "63C2", "", 0x63C2},
        {"63 00", ErrorCode::InvalidResponse, "6300", "", 0x6300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto handler = HandlerWithUid();
        auto card = std::make_shared<TestProfile>("Reader A", handler);
        handler->Answer(c.answer);
        if (c.code == ErrorCode::InternalError) {
            const auto response = card->Send(MakeApdu(0x00, 0x20, 0x00, 0x81, {0x31, 0x32}));
            EXPECT_EQ(HexText(response.data), "0102");
            continue;
        }
        const auto e = CatchTerminal([&] { card->Send(MakeApdu(0x00, 0x20, 0x00, 0x81, {0x31, 0x32})); });
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.details, c.details);
        EXPECT_EQ(e.StatusWord(), c.statusWord);
    }
}

TEST(CardStatus, UnwrappedAnnouncementIsFetchedThroughTheChannel)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    // The channel unwraps to 61 05 with two bytes; the card fetches the rest wrapped.
    card->channel->innerStatus = {0x6105};
    handler->Expect("0C B0 00 00 01 87 00", "01 02 8E 90 00").Expect("0C C0 00 00 01 87 05", "03 04 05 06 07 8E 90 00");

    const auto response = card->Send(MakeApdu(0x00, 0xB0, 0x00, 0x00));

    // The response joins the 2 bytes of the first answer with the 5 fetched bytes. Its status is
    // the outer 9000, because innerStatus is empty by the second unwrap.
    EXPECT_EQ(HexText(response.data), "01020304050607");
    EXPECT_EQ(response.sw, 0x9000);
}

TEST(CardStatus, ForeignFailureBecomesInternalError)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    // Any non-terminal exception thrown while wrapping, here bad_alloc, is turned into
    // InternalError with a fixed message.
    card->channel->onWrap = [] { throw std::bad_alloc(); };

    const auto e = CatchTerminal([&] { card->Send(MakeApdu(0x00, 0xB0, 0x00, 0x00)); });

    EXPECT_EQ(e.code, ErrorCode::InternalError);
    EXPECT_EQ(e.message, "Execute - Internal error.");
}

TEST(CardSerialNumber, ReadOnceInsideATransaction)
{
    auto card = std::make_shared<TestProfile>("Reader A", HandlerWithUid());
    int reads = 0;
    // The first read fails and the second succeeds. reads ending at 2 shows that a failed read is
    // not kept, while a successful one is kept and later calls do not read again.
    card->serial = [&] {
        if (++reads == 1)
            throw TerminalException(ErrorCode::InvalidResponse, "6A82");
        return std::string("0102AB");
    };

    EXPECT_EQ(CatchTerminal([&] { card->SerialNumber(); }).message, "6A82");
    EXPECT_EQ(card->SerialNumber(), "0102AB");
    EXPECT_EQ(card->SerialNumber(), "0102AB");
    EXPECT_EQ(reads, 2);
}

TEST(CardConfigure, HookFailures)
{
    // Only the job's address is handed on; the card never reads it.
    alignas(16) static const unsigned char storage[64] = {};
    const auto& job = *reinterpret_cast<const Job_Card_ContactChipData*>(storage);
    auto card = std::make_shared<TestProfile>("Reader A", HandlerWithUid());

    card->configure = [] { throw TerminalException(ErrorCode::ProfileDenied, "PIN type not supported."); };
    // A TerminalException from the hook reaches the caller with its code and message unchanged.
    const auto terminal = CatchTerminal([&] { card->Configure(job); });
    EXPECT_EQ(terminal.code, ErrorCode::ProfileDenied);
    EXPECT_EQ(terminal.message, "PIN type not supported.");

    card->configure = [] { throw std::runtime_error("bad job"); };
    // A foreign exception from the hook becomes InternalError but keeps its own what() text as the
    // message.
    const auto foreign = CatchTerminal([&] { card->Configure(job); });
    EXPECT_EQ(foreign.code, ErrorCode::InternalError);
    EXPECT_EQ(foreign.message, "bad job");

    // Without a hook OnConfigure does nothing, so Configure succeeds, and Personalize also
    // completes without throwing.
    card->configure = nullptr;
    EXPECT_NO_THROW(card->Configure(job));
    EXPECT_NO_THROW(card->Personalize(job, bytes{1, 2}));
}

TEST(CardAppletStatus, AStatusCommandTheAppletDoesNotKnowReadsAsStatusZero)
{
    // The card raises every refusal itself, so the status command's 6700
    // reaches GetAppletStatus as an exception carrying the status word.
    auto handler = HandlerWithUid();
    auto card = std::make_shared<Card>("Reader A", "3B00", handler, false, "", "Card");
    handler->Expect("80 81 00 00 01", "67 00");
    // A 6700 answer to the status command reads as status 0 instead of an error.
    EXPECT_EQ(GetAppletStatus(*card), 0);
    handler->Expect("80 81 00 00 01", "05 90 00");
    // The single data byte of a 90 00 answer is the status, here 5.
    EXPECT_EQ(GetAppletStatus(*card), 5);
    handler->Expect("80 81 00 00 01", "6A 82");
    // Any other refusal, such as 6A82, is raised again to the caller as InvalidResponse.
    const auto refused = CatchTerminal([&] { GetAppletStatus(*card); });
    EXPECT_EQ(refused.code, ErrorCode::InvalidResponse);
    EXPECT_EQ(refused.message, "6A82");
    EXPECT_TRUE(handler->Done());
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
