// The card session: a transaction with a channel inside, released on every
// path, the channel first.
#include "CoreFixtures.h"

#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/FileSerialNumber.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

// A card whose transaction and channel calls are counted.
class CountingCard : public Card {
public:
    // Built with caching off and an empty type name. Its constructor sends the UUID read, which
    // MakeCountingCard scripts an answer for.
    explicit CountingCard(std::shared_ptr<ICommandHandler> handler)
        : Card("Reader", "3B00", std::move(handler), false, "", "Card")
    {
    }
    void BeginTransaction() override
    {
        // Throws before depth is incremented, so a failed begin leaves nothing for the session to
        // end.
        if (failBegin)
            throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
        ++depth;
    }
    void EndTransaction() override
    {
        // Decrements before the optional throw, so the test still sees that EndTransaction was
        // called even when ending fails.
        --depth;
        if (failEnd)
            throw TerminalException(ErrorCode::ConnectionReset, "Smart card connection has been reset.");
    }
    void OpenSecureChannel(SecureChannelType type) override
    {
        // Every call is recorded before any failure, including the close, which arrives as type
        // None. failOpen affects only real channel types, and failClose affects only None.
        opened.push_back(static_cast<int>(type));
        if (type != SecureChannelType::None && failOpen)
            throw TerminalException(ErrorCode::SecureChannelCorrupt, "no channel");
        if (type == SecureChannelType::None && failClose)
            throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    }

    // Number of begun transactions not yet ended; zero after a session means every begin was
    // matched by an end.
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

void Operate(CountingCard& card, SecureChannelType type, const std::function<void()>& steps)
{
    // The session lives only for the steps. Its destructor runs whether steps returns normally or
    // throws, which is the release the tests observe.
    const CardSession session(card, type);
    steps();
}

TEST(CardSession, ReleasesOnEveryPath)
{
    auto card = MakeCountingCard();
    Operate(*card, SecureChannelType::ProfileKeys, [&] { EXPECT_EQ(card->depth, 1); });
    EXPECT_EQ(card->depth, 0);
    // {4, 0} means the session opened the requested channel, which casts to 4, and on destruction
    // closed it by opening type None, which casts to 0.
    EXPECT_EQ(card->opened, (std::vector<int>{4, 0}));

    card->opened.clear();
    // The exception from the steps passes through unchanged, and the channel (RemoteService casts
    // to 5) and the transaction are still released.
    EXPECT_THROW(Operate(*card, SecureChannelType::RemoteService, [] { throw std::runtime_error("failed"); }),
                 std::runtime_error);
    EXPECT_EQ(card->depth, 0);
    EXPECT_EQ(card->opened, (std::vector<int>{5, 0}));
}

TEST(CardSession, FailedChannelEndsTheTransaction)
{
    auto card = MakeCountingCard();
    card->failOpen = true;
    bool ran = false;
    // -8 is the code of the SecureChannelCorrupt that the failing open throws. The steps never
    // run, and the transaction begun before the open is still ended.
    EXPECT_EQ(CatchTerminal([&] { Operate(*card, SecureChannelType::ProfileKeys, [&] { ran = true; }); }).Code(), -8);
    EXPECT_FALSE(ran);
    EXPECT_EQ(card->depth, 0);
}

TEST(CardSession, FailedBeginLeavesNothingToEnd)
{
    auto card = MakeCountingCard();
    card->failBegin = true;
    // -13 is the code of the CardRemoved that BeginTransaction throws. No channel call is made, so
    // opened stays empty.
    EXPECT_EQ(CatchTerminal([&] { Operate(*card, SecureChannelType::ProfileKeys, [] {}); }).Code(), -13);
    EXPECT_EQ(card->depth, 0);
    EXPECT_TRUE(card->opened.empty());
}

// A card that cannot be released quietly still has its transaction ended; a
// session opened without a channel closes whatever its owner opened.
TEST(CardSession, ClosingFailuresAreSwallowed)
{
    auto card = MakeCountingCard();
    card->failClose = true;
    card->failEnd = true;
    {
        CardSession session(*card);
        // Open is called after construction, yet the destructor still closes this channel. The
        // close throws because of failClose and the end throws because of failEnd, but neither
        // escapes the destructor, and the transaction is still ended.
        session.Open(SecureChannelType::ProfileKeys);
    }
    EXPECT_EQ(card->depth, 0);
    EXPECT_EQ(card->opened, (std::vector<int>{4, 0}));
}

// A read the cache cannot serve opens the channel, once per session.
TEST(CardSession, OpensTheChannelOncePerSession)
{
    auto card = MakeCountingCard();
    {
        CardSession session(*card);
        // The card has caching off, so the cache cannot serve the read and the first call opens
        // the channel. The second call finds the channel already open and adds nothing, so only
        // one open and one close are recorded.
        session.OpenUnlessCached<FileSerialNumber>("", SecureChannelType::ProfileKeys);
        session.OpenUnlessCached<FileSerialNumber>("", SecureChannelType::ProfileKeys);
    }
    EXPECT_EQ(card->opened, (std::vector<int>{4, 0}));
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
