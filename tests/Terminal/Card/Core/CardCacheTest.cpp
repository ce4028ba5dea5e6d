/*
 * Tests the card object cache with its clock replaced by a counter: first on a bare CardCache,
 * then through a TestProfile's Get, Create and Update. An entry lasts exactly 300 seconds from its
 * latest add. Expired keys are dropped when read, and also by a sweep on add that walks keys in
 * order and stops at the first valid one. Through the profile, Get asks the cache or the card as
 * its ReadBehaviour bits allow. Writes keep or drop the cached entry, and objects that were read
 * forward their property changes.
 */
#include "CoreFixtures.h"

#include "Terminal/Card/CardCache.h"

#include <gtest/gtest.h>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

// The clock counts microseconds.
constexpr std::int64_t Second = 1'000'000;

// A cache whose clock reads now. The clock lambda captures this, so a Clocked must stay where it
// was built.
struct Clocked {
    std::int64_t now = 1000 * Second;
    CardCache<std::string, CardObject> cache;

    Clocked()
    {
        cache.GetStrategy().SetClock([this] { return now; });
    }
    std::shared_ptr<CardObject> Object(const std::string& name) { return std::make_shared<OtherThing>(name); }
};

TEST(ObjectCache, EntryLivesExactlyTheTimeToLive)
{
    Clocked c;
    const auto object = c.Object("x");
    c.cache.OnAdd("x", object);

    // At exactly 300 seconds the entry is still returned. One microsecond later it has expired,
    // and the read removes both the entry and its stamp.
    c.now += 300 * Second;
    EXPECT_EQ(c.cache.OnGet("x"), object);
    c.now += 1;
    EXPECT_EQ(c.cache.OnGet("x"), nullptr);
    EXPECT_FALSE(c.cache.Contains("x"));
    EXPECT_FALSE(c.cache.GetStrategy().HasStamp("x"));
    // The caller's copy outlives the entry.
    EXPECT_EQ(object->GetName(), "x");
}

TEST(ObjectCache, ReplacingRenewsTheStamp)
{
    Clocked c;
    c.cache.OnAdd("x", c.Object("old"));
    c.now += 200 * Second;
    const auto fresh = c.Object("new");
    // Replacing the entry at +200 s renews its stamp, so at +450 s it is 250 s old and still
    // valid. The key is counted only once.
    c.cache.OnAdd("x", fresh);
    c.now += 250 * Second;
    EXPECT_EQ(c.cache.OnGet("x"), fresh);
    EXPECT_EQ(c.cache.Size(), 1u);
}

TEST(ObjectCache, SweepStopsAtTheFirstValidKey)
{
    Clocked later;
    // The sweep on add walks keys in order. Adding c after 301 s meets the expired b first and
    // drops it.
    later.cache.OnAdd("b", later.Object("b"));
    later.now += 301 * Second;
    later.cache.OnAdd("c", later.Object("c"));
    EXPECT_FALSE(later.cache.Contains("b"));

    Clocked earlier;
    earlier.cache.OnAdd("b", earlier.Object("b"));
    earlier.now += 301 * Second;
    // Adding a meets the fresh a first and stops there, so the expired b stays until its own OnGet
    // finds it stale.
    earlier.cache.OnAdd("a", earlier.Object("a"));
    EXPECT_TRUE(earlier.cache.Contains("b"));
    EXPECT_EQ(earlier.cache.OnGet("b"), nullptr);
    EXPECT_FALSE(earlier.cache.Contains("b"));

    EXPECT_EQ(earlier.cache.OnGet("absent"), nullptr);
    // OnClear drops entries and stamps alike.
    earlier.cache.OnClear();
    EXPECT_EQ(earlier.cache.Size(), 0u);
    EXPECT_FALSE(earlier.cache.GetStrategy().HasStamp("a"));
}

// A profile whose Get of Thing reads one record from the card.
struct ThingCard {
    // The card's clock reads now, which starts at 0. reads counts Get calls that reached the card,
    // failUpdate makes Update throw, and changes logs the ObjectChanged signals.
    std::shared_ptr<ScriptedHandler> handler = HandlerWithUid();
    std::shared_ptr<TestProfile> card;
    std::int64_t now = 0;
    int reads = 0;
    bool failUpdate = false;
    std::vector<std::pair<std::string, std::string>> changes;

    explicit ThingCard(bool caching = true)
        : card(std::make_shared<TestProfile>("Reader A", handler, caching))
    {
        card->GetCache().GetStrategy().SetClock([this] { return now; });
        // The function stored in the card captures a raw pointer, so it does not own the card.
        // Otherwise card.reset() in ObjectsOutlivingTheirCardFailWithRemoval would not destroy the
        // card.
        TestProfile* raw = card.get();
        card->Register<Action::Get, Thing>([this, raw](const std::string& name) {
            ++reads;
            // Each card read sends one command, so each read needs a scripted answer and shows up
            // in handler->sent.
            raw->Send(MakeApdu(0x00, 0xB0, 0x00, 0x00));
            return std::make_shared<Thing>(*raw, name);
        });
        card->Register<Action::Create, Thing>([](std::shared_ptr<Thing>) {});
        card->Register<Action::Update, Thing>([this](std::shared_ptr<Thing>) {
            if (failUpdate)
                throw TerminalException(ErrorCode::InvalidResponse, "6581");
        });
        card->ObjectChanged.connect(
            [this](std::string type, std::string property) { changes.emplace_back(type, property); });
    }
};

TEST(CardGet, SecondGetComesFromTheCacheUntilItExpires)
{
    ThingCard t;
    t.handler->Answer("90 00").Answer("90 00");
    // With ReadFromCache | ReadFromCard, the cache misses, so the card is read and the result is
    // cached.
    const auto first = t.card->Get<Thing>("01", ReadBehaviour::ReadFromCache | ReadBehaviour::ReadFromCard);
    EXPECT_EQ(t.reads, 1);

    const auto second = t.card->Get<Thing>("01");
    EXPECT_EQ(second, first);
    EXPECT_EQ(t.reads, 1);
    // One command from before the reads, plus the single read.
    EXPECT_EQ(t.handler->sent.size(), 2u);

    // 301 s after the read the entry has expired, so the third Get reads the card and returns a
    // new instance.
    t.now += 301 * Second;
    const auto third = t.card->Get<Thing>("01");
    EXPECT_NE(third, first);
    EXPECT_EQ(t.reads, 2);
    EXPECT_EQ(t.handler->sent.size(), 3u);
}

TEST(CardGet, BehaviourBits)
{
    ThingCard t;
    // Cache-only on an empty cache, or no bits at all, gives null and never reads the card.
    EXPECT_EQ(t.card->Get<Thing>("01", ReadBehaviour::ReadFromCache), nullptr);
    EXPECT_EQ(t.card->Get<Thing>("01", static_cast<ReadBehaviour>(0)), nullptr);
    EXPECT_EQ(t.reads, 0);

    t.handler->Answer("90 00").Answer("90 00");
    // ReadFromCard alone always reads, and each result replaces the cached one.
    const auto first = t.card->Get<Thing>("01", ReadBehaviour::ReadFromCard);
    const auto second = t.card->Get<Thing>("01", ReadBehaviour::ReadFromCard);
    EXPECT_EQ(t.reads, 2);
    EXPECT_NE(first, second);
    EXPECT_EQ(t.card->Get<Thing>("01", ReadBehaviour::ReadFromCache), second);
    // The same name under another type is another entry.
    EXPECT_EQ(t.card->Get<OtherThing>("01", ReadBehaviour::ReadFromCache), nullptr);
}

TEST(CardGet, CardWithoutCacheReadsEveryTime)
{
    ThingCard t(false);
    t.handler->Answer("90 00").Answer("90 00");
    const auto first = t.card->Get<Thing>("01");
    const auto second = t.card->Get<Thing>("01");
    EXPECT_EQ(t.reads, 2);
    EXPECT_NE(first, second);

    // Each uncached instance forwards its own change, so there is one change per instance.
    first->SetValue(1);
    second->SetValue(2);
    EXPECT_EQ(t.changes.size(), 2u);
}

TEST(CardGet, PropertyChangesAreRepeatedOncePerRead)
{
    ThingCard t;
    t.handler->Answer("90 00");
    const auto thing = t.card->Get<Thing>("01");
    ASSERT_EQ(t.card->Get<Thing>("01"), thing);

    // The second Get returned the cached instance, and setting 7 twice is reported once, under the
    // qualified type name and the property Value.
    thing->SetValue(7);
    thing->SetValue(7);

    ASSERT_EQ(t.changes.size(), 1u);
    EXPECT_EQ(t.changes[0].first, "Dov::Ziruvorozo::Terminal::Testing::Thing");
    EXPECT_EQ(t.changes[0].second, "Value");
}

TEST(CardGet, ObjectsOutlivingTheirCardFailWithRemoval)
{
    ThingCard t;
    t.handler->Answer("90 00");
    const auto thing = t.card->Get<Thing>("01");
    EXPECT_NO_THROW(thing->GetCommandHandler());

    // After the card is released, setting a value still works quietly, but asking for the command
    // handler throws CardRemoved.
    t.card.reset();

    // No forwarding into a destroyed card, and no use of its channel.
    EXPECT_NO_THROW(thing->SetValue(3));
    try {
        thing->GetCommandHandler();
        ADD_FAILURE() << "no exception";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, ErrorCode::CardRemoved);
    }
}

TEST(CardCreateUpdate, CacheFollowsWhatWasWritten)
{
    ThingCard t;
    const auto created = std::make_shared<Thing>(*t.card, "01");
    // Create caches the written instance, so Get finds it without a read. An instance that was not
    // read from the card forwards no property changes.
    t.card->Create(created);
    EXPECT_EQ(t.card->Get<Thing>("01"), created);
    EXPECT_EQ(t.reads, 0);
    created->SetValue(4);
    EXPECT_TRUE(t.changes.empty());

    // Writing the cached instance keeps it.
    t.card->Update(created);
    EXPECT_EQ(t.card->Get<Thing>("01", ReadBehaviour::ReadFromCache), created);

    // Another instance written makes the cached one stale: the next Get reads the card.
    const auto replacement = std::make_shared<Thing>(*t.card, "01");
    t.card->Update(replacement);
    EXPECT_EQ(t.card->Get<Thing>("01", ReadBehaviour::ReadFromCache), nullptr);
    t.handler->Answer("90 00");
    // The card read returns a new instance, neither of the two that were written.
    const auto reread = t.card->Get<Thing>("01");
    EXPECT_EQ(t.reads, 1);
    EXPECT_NE(reread, created);
    EXPECT_NE(reread, replacement);

    // A failed write leaves the card's content unknown: the entry goes too.
    t.failUpdate = true;
    EXPECT_THROW(t.card->Update(reread), TerminalException);
    EXPECT_EQ(t.card->Get<Thing>("01", ReadBehaviour::ReadFromCache), nullptr);
}

TEST(CardCreateUpdate, EmptyObjectIsRefusedBeforeAnyCommand)
{
    ThingCard t;
    // Create and Update both refuse a null pointer with InvalidArgument and an empty message.
    for (int update = 0; update < 2; ++update) {
        try {
            if (update)
                t.card->Update(std::shared_ptr<Thing>());
            else
                t.card->Create(std::shared_ptr<Thing>());
            ADD_FAILURE() << "no exception";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.code, ErrorCode::InvalidArgument);
            EXPECT_EQ(e.message, "");
        }
    }
    // Only the command sent before the test ran ever reached the handler.
    EXPECT_EQ(t.handler->sent.size(), 1u);
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
