/*
 * Tests CardBase's sending path over scripted handlers. When a response status is 61xx, Send
 * fetches the announced bytes with GET RESPONSE and joins them, and it stops on an announcement
 * that never ends. With a secure channel open, the command is wrapped, the GET RESPONSE goes out
 * plain, and the joined whole is unwrapped once. A connection reset is retried, and the channel is
 * rebuilt before each attempt. Card removal and wrap or unwrap failures close the channel and
 * announce the closing. Later tests cover channel opening, announcements to other cards and the
 * maximum data length under a channel.
 */
#include "CoreFixtures.h"

#include <gtest/gtest.h>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

// The next beginResets calls of BeginTransaction and the next endResets calls of EndTransaction
// throw ConnectionReset. The begins field counts every BeginTransaction call.
class TransactionHandler : public ScriptedHandler {
public:
    int beginResets = 0;
    int endResets = 0;
    int begins = 0;

    void BeginTransaction() override
    {
        ++begins;
        if (beginResets > 0) {
            --beginResets;
            throw TerminalException(ErrorCode::ConnectionReset, "Smart card connection has been reset.");
        }
    }
    void EndTransaction() override
    {
        if (endResets > 0) {
            --endResets;
            throw TerminalException(ErrorCode::ConnectionReset, "Smart card connection has been reset.");
        }
    }
};

// Announces 61 01 with one byte for ever.
class EndlessHandler : public ICommandHandler {
public:
    int sends = 0;
    std::uint8_t GetMaxDataLength() override { return 255; }
    void BeginTransaction() override {}
    void EndTransaction() override {}
    bool IsPresent() override { return true; }
    void Reset() override {}
    ApduResponse Send(const ApduCommand& command) override
    {
        ++sends;
        // CLA FF commands get 9000 with one byte. Every other command, GET RESPONSE included, gets
        // 61 01, so the announcement never ends.
        if (command.cla == 0xFF)
            return {0x9000, {0x01}};
        return {0x6101, {0x00}};
    }
};

TEST(CardBaseGetResponse, CollectsAnnouncedDataInOrder)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    // 61 10 announces 16 bytes, which are fetched with GET RESPONSE Le 10. That answer announces 2
    // more, and the final 9000 ends the chain. The result is 3 + 16 + 2 = 21 bytes in arrival
    // order.
    handler->Expect("00 B0 00 00 00", "AA BB CC 61 10")
        .Expect("00 C0 00 00 10", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 61 02")
        .Expect("00 C0 00 00 02", "DD EE 90 00");

    const auto response = card->Send(MakeApdu(0x00, 0xB0, 0x00, 0x00));

    EXPECT_EQ(response.sw, 0x9000);
    EXPECT_EQ(HexText(response.data), "AABBCC000102030405060708090A0B0C0D0E0FDDEE");
    EXPECT_TRUE(handler->Done());
}

TEST(CardBaseGetResponse, BareStatus61IsCollectedToo)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    // A 61 05 with no data before it still makes Send fetch the 5 bytes.
    handler->Expect("00 B0 00 00 00", "61 05").Expect("00 C0 00 00 05", "01 02 03 04 05 90 00");

    const auto response = card->CardBase::Send(MakeApdu(0x00, 0xB0, 0x00, 0x00));

    EXPECT_EQ(response.sw, 0x9000);
    EXPECT_EQ(HexText(response.data), "0102030405");
}

TEST(CardBaseGetResponse, EndlessAnnouncementStopsWithError)
{
    auto handler = std::make_shared<EndlessHandler>();
    auto card = std::make_shared<TestProfile>("Reader A", handler);

    const auto e = CatchTerminal([&] { card->CardBase::Send(MakeApdu(0x00, 0xB0, 0x00, 0x00)); });

    EXPECT_EQ(e.code, ErrorCode::InvalidResponse);
    // Send gives up with InvalidResponse well before 2000 commands.
    EXPECT_LT(handler->sends, 2000);
}

TEST(CardBaseGetResponse, WithChannelFetchesPlainAndUnwrapsTheWhole)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    // The wrapped command goes out as 0C B0 ..., and the GET RESPONSE goes out plain.
    handler->Expect("0C B0 00 00 01 87 00", "11 22 61 02").Expect("00 C0 00 00 02", "33 8E 90 00");

    const auto response = card->Send(MakeApdu(0x00, 0xB0, 0x00, 0x00));

    // Unwrap runs once, on all the pieces joined (11 22 and 33 8E), not on each piece. The caller
    // gets 112233, without the trailing 8E.
    ASSERT_EQ(card->channel->unwrapped.size(), 1u);
    EXPECT_EQ(HexText(card->channel->unwrapped[0].data), "1122338E");
    EXPECT_EQ(HexText(response.data), "112233");
    EXPECT_EQ(response.sw, 0x9000);
}

TEST(CardBaseReset, RetriesAndRebuildsTheChannelBeforeEachAttempt)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    Announcements seen;
    // Two resets, then a wrapped answer: three attempts in all.
    handler->Throw(ErrorCode::ConnectionReset, "reset")
        .Throw(ErrorCode::ConnectionReset, "reset")
        .Answer("8E 90 00");

    const auto response = card->Send(MakeApdu(0x00, 0xA4, 0x00, 0x0C));

    EXPECT_EQ(response.sw, 0x9000);
    // The test opens the channel once, and it is rebuilt before each of the two retries. seen was
    // created after the first open, so it holds only the two rebuild announcements.
    EXPECT_EQ(card->opens, 3);
    ASSERT_EQ(seen.entries.size(), 2u);
    EXPECT_EQ(seen.entries[1].type, SecureChannelType::ProfileKeys);
    EXPECT_EQ(card->GetSecureChannelType(), SecureChannelType::ProfileKeys);
}

TEST(CardBaseReset, ThirdResetReachesTheCaller)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    for (int i = 0; i < 3; ++i)
        handler->Throw(ErrorCode::ConnectionReset, "Card connection has been reset.");

    // After three resets in a row, the third reset is thrown to the caller. No channel was open,
    // so nothing was rebuilt.
    const auto e = CatchTerminal([&] { card->Send(MakeApdu(0x00, 0xA4, 0x00, 0x0C)); });

    EXPECT_EQ(e.code, ErrorCode::ConnectionReset);
    EXPECT_EQ(handler->sent.size(), 4u);
    EXPECT_EQ(card->opens, 0);
}

TEST(CardBaseReset, TransactionsRetryBeginAndSwallowEnd)
{
    auto handler = std::make_shared<TransactionHandler>();
    handler->Expect(UidCommand, UidAnswer);
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    card->OpenSecureChannel(SecureChannelType::ProfileKeys);

    handler->beginResets = 2;
    // Two resets, then success: three begins, and the channel is rebuilt with each retry (1 + 2
    // opens).
    card->BeginTransaction();
    EXPECT_EQ(handler->begins, 3);
    EXPECT_EQ(card->opens, 3);

    handler->beginResets = 3;
    // Three resets use up the retries, and the reset reaches the caller.
    EXPECT_EQ(CatchTerminal([&] { card->BeginTransaction(); }).code, ErrorCode::ConnectionReset);

    handler->endResets = 1;
    const auto channel = card->GetSecureChannel();
    // A reset in EndTransaction is swallowed, and the channel type becomes None.
    EXPECT_NO_THROW(card->EndTransaction());
    EXPECT_EQ(card->GetSecureChannelType(), SecureChannelType::None);
    // The old channel still wraps until something closes it.
    EXPECT_EQ(card->GetSecureChannel(), channel);
    // The kept channel still wraps this command (CLA 0C) and unwraps its answer.
    handler->Expect("0C A4 00 0C 01 87 00", "8E 90 00");
    EXPECT_NO_THROW(card->Send(MakeApdu(0x00, 0xA4, 0x00, 0x0C)));
}

TEST(CardBaseRemoval, RemovedCardIsMinus13WithAndWithoutChannel)
{
    for (const bool withChannel : {false, true}) {
        SCOPED_TRACE(withChannel ? "channel" : "plain");
        auto handler = HandlerWithUid();
        auto card = std::make_shared<TestProfile>("Reader A", handler);
        if (withChannel)
            card->OpenSecureChannel(SecureChannelType::ProfileKeys);
        Announcements seen;
        handler->Throw(ErrorCode::CardRemoved, "Card has been removed.");

        // Removal passes through unchanged and drops the channel. When a channel was open, its
        // closing is announced with type None.
        const auto e = CatchTerminal([&] { card->Send(MakeApdu(0x00, 0x2A, 0x9E, 0x9A, {0x01, 0x02})); });

        EXPECT_EQ(e.code, ErrorCode::CardRemoved);
        EXPECT_EQ(e.message, "Card has been removed.");
        EXPECT_EQ(card->GetSecureChannel(), nullptr);
        if (withChannel) {
            ASSERT_EQ(seen.entries.size(), 1u);
            EXPECT_EQ(seen.entries[0].type, SecureChannelType::None);
        }
    }
}

TEST(CardBaseChannel, WrapFailureClosesAndRaisesMinus8)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    Announcements seen;

    // 232 bytes are more than the 231 a channel allows, so wrapping fails. The result is
    // SecureChannelCorrupt with an empty message, the channel closed, and the closing announced
    // under this card's reader name with no channel.
    const auto e = CatchTerminal([&] { card->CardBase::Send(MakeApdu(0x00, 0xD6, 0x00, 0x00, bytes(232, 0x55))); });

    EXPECT_EQ(e.code, ErrorCode::SecureChannelCorrupt);
    EXPECT_EQ(e.message, "");
    EXPECT_EQ(card->GetSecureChannelType(), SecureChannelType::None);
    ASSERT_EQ(seen.entries.size(), 1u);
    EXPECT_EQ(seen.entries[0].name, "Reader A");
    EXPECT_EQ(seen.entries[0].channel, nullptr);
}

TEST(CardBaseChannel, UnwrapFailureNamesTheCause)
{
    auto handler = HandlerWithUid();
    auto card = std::make_shared<TestProfile>("Reader A", handler);
    card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    // A bare 90 00 answer cannot be unwrapped. The error message names the cause and code -8, and
    // the channel is dropped.
    handler->Answer("90 00");

    const auto e = CatchTerminal([&] { card->Send(MakeApdu(0x00, 0xA4, 0x00, 0x0C)); });

    EXPECT_EQ(e.code, ErrorCode::SecureChannelCorrupt);
    EXPECT_EQ(e.message, "Secure channel unwrap response failed. MAC comparison failed. Error code [-8]");
    EXPECT_EQ(card->GetSecureChannel(), nullptr);
}

TEST(CardBaseChannel, OpeningRetriesOnceAndKeepsRemovalAsIs)
{
    struct Case {
        std::vector<ErrorCode> failures;
        ErrorCode expected; // InternalError: no exception
        int opens;
        std::size_t announcements;
    };
    // One ProfileDenied is retried, and the second open succeeds. A second ProfileDenied ends as
    // SecureChannelCorrupt with code -7 and no announcement. CardRemoved is not retried (one open)
    // and passes through as it is.
    const Case cases[] = {
        {{ErrorCode::ProfileDenied}, ErrorCode::InternalError, 2, 1},
        {{ErrorCode::ProfileDenied, ErrorCode::ProfileDenied}, ErrorCode::SecureChannelCorrupt, 2, 0},
        {{ErrorCode::CardRemoved}, ErrorCode::CardRemoved, 1, 0},
    };
    for (const auto& c : cases) {
        auto card = std::make_shared<TestProfile>("Reader A", HandlerWithUid());
        card->hookFailures = c.failures;
        Announcements seen;
        if (c.expected == ErrorCode::InternalError) {
            EXPECT_NO_THROW(card->OpenSecureChannel(SecureChannelType::ProfileKeys));
            EXPECT_EQ(card->GetSecureChannelType(), SecureChannelType::ProfileKeys);
        } else {
            const auto e = CatchTerminal([&] { card->OpenSecureChannel(SecureChannelType::ProfileKeys); });
            EXPECT_EQ(e.code, c.expected);
            if (c.expected == ErrorCode::SecureChannelCorrupt) {
                EXPECT_EQ(e.message, "Secure channel type not supported. Error code [-7]");
            }
            EXPECT_EQ(card->GetSecureChannel(), nullptr);
        }
        EXPECT_EQ(card->opens, c.opens);
        EXPECT_EQ(seen.entries.size(), c.announcements);
    }
}

TEST(CardBaseChannel, AnnouncedToAllButNeverTakenOverByAnotherCard)
{
    auto a = std::make_shared<TestProfile>("Reader A", HandlerWithUid());
    auto b = std::make_shared<TestProfile>("Reader B", HandlerWithUid());
    Announcements seen;

    // A's channel is announced with A's reader name, its type and the channel object.
    a->OpenSecureChannel(SecureChannelType::ProfileKeys);
    ASSERT_EQ(seen.entries.size(), 1u);
    EXPECT_EQ(seen.entries[0].name, "Reader A");
    EXPECT_EQ(seen.entries[0].type, SecureChannelType::ProfileKeys);
    EXPECT_EQ(seen.entries[0].channel, a->GetSecureChannel());
    // B's chip never negotiated A's keys.
    EXPECT_EQ(b->GetSecureChannel(), nullptr);
    EXPECT_EQ(b->GetSecureChannelType(), SecureChannelType::None);

    b->OpenSecureChannel(SecureChannelType::ProfileKeys);
    const auto bChannel = b->GetSecureChannel();
    // B negotiates a channel of its own, distinct from A's.
    EXPECT_NE(bChannel, a->GetSecureChannel());

    // A's closing leaves B's own channel alone.
    a->OpenSecureChannel(SecureChannelType::None);
    EXPECT_EQ(seen.entries.back().type, SecureChannelType::None);
    EXPECT_EQ(b->GetSecureChannel(), bChannel);
    EXPECT_EQ(b->GetSecureChannelType(), SecureChannelType::ProfileKeys);
    EXPECT_EQ(a->GetSecureChannel(), nullptr);
}

TEST(CardBaseChannel, MaxDataLengthFollowsTheChannel)
{
    auto card = std::make_shared<TestProfile>("Reader A", HandlerWithUid());
    // The limit is 231 under a channel, 24 less than the plain 255, and closing the channel brings
    // back 255.
    EXPECT_EQ(card->GetMaxDataLength(), 255);
    card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    EXPECT_EQ(card->GetMaxDataLength(), 231);
    card->OpenSecureChannel(SecureChannelType::None);
    EXPECT_EQ(card->GetMaxDataLength(), 255);
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
