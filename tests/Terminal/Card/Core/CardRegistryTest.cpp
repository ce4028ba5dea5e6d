/*
 * Checks the registry's ATR table and how Get turns an ATR into a card object. Registry()
 * registers a factory for DovEidCard and a profile type for DovEidGen2Card once per process and
 * returns the shared registry. As a result, these two profiles are the only ones the tests can
 * build, and every other table row stays unserved. The tests cover the table's shape and order,
 * building a registered profile from a known ATR, falling back to a plain Card, refusing
 * duplicates, and passing construction errors up to the caller.
 */
#include "CoreFixtures.h"

#include "Terminal/Card/CardRegistry.h"

#include <gtest/gtest.h>

#include <set>

namespace Dov::Ziruvorozo::Terminal::Testing {

// Stand-ins named like profiles of the table; the real ones live elsewhere.
class DovEidCard : public Card {
public:
    using Card::Card;
};

// Built through RegisterProfile, and its constructor's SetGeneration(2) is what the card returned
// by Get reports as its generation.
class DovEidGen2Card : public Card {
public:
    DovEidGen2Card(const std::string& reader, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
                   bool cache, const std::string& typeName, const std::string& label)
        : Card(reader, atr, std::move(handler), cache, typeName, label)
    {
        SetGeneration(2);
    }
};

namespace {

// Entry5 is lower case and is served by the DovEidCard factory. Entry14 is served by the
// DovEidGen2Card profile. Entry12 is in the table, but no factory is registered for its profile.
constexpr const char* Entry5 = "3bff1300008131fe452249e0177552aff61225931107039975";
constexpr const char* Entry14 = "3BDF18FF81B1FE451FC39E444F56654944322E302D53534344C2";
constexpr const char* Entry12 = "3BFF1300008131FE450031B9640403ECC17394018082900055";

CardRegistry& Registry()
{
    // A function-local static runs its initializer once, even with concurrent callers. This
    // matters because registering the same profile twice throws, as DuplicatesAreRefused shows, so
    // without the guard every test after the first would fail here.
    static const bool registered = [] {
        auto& registry = CardRegistry::Instance();
        registry.RegisterFactory("DovEidCard",
                                 [](const std::string& reader, const std::string& atr,
                                    std::shared_ptr<ICommandHandler> handler, bool cache, const std::string& typeName,
                                    const std::string& label) -> std::shared_ptr<Card> {
                                     return std::make_shared<DovEidCard>(reader, atr, std::move(handler), cache,
                                                                         typeName, label);
                                 });
        // The built card is expected to report the table's type name "DovEidGen2Card", so the
        // profile's registered name must match that table entry exactly.
        registry.RegisterProfile<DovEidGen2Card>();
        return true;
    }();
    (void)registered;
    return CardRegistry::GetInstance();
}

// Fifteen entries with fifteen distinct ATRs means no ATR appears twice. Eight distinct type names
// means several profiles own more than one ATR. The first and last entries pin the table's order.
TEST(CardRegistry, TableHoldsFifteenDistinctAtrsForEightProfiles)
{
    const auto entries = Registry().GetEntries();
    ASSERT_EQ(entries.size(), 15u);
    std::set<std::string> atrs;
    std::set<std::string> profiles;
    for (const auto& entry : entries) {
        atrs.insert(entry.atr);
        profiles.insert(entry.typeName);
    }
    EXPECT_EQ(atrs.size(), 15u);
    EXPECT_EQ(profiles.size(), 8u);
    EXPECT_EQ(entries.front().typeName, "DovEidBaseCard");
    EXPECT_EQ(entries.back().typeName, "KestronaGen2Card");
    EXPECT_EQ(entries.back().displayName, "Kestrona Gen2 Card");
    EXPECT_EQ(entries.back().generation, 2);
    // Find answers from the table alone, so Entry12's row is found even though no factory can
    // build its profile.
    EXPECT_EQ(Registry().Find(Entry12)->displayName, "Kestrona Card");
}

TEST(CardRegistry, KnownAtrBuildsItsRegisteredProfile)
{
    // The lower-case Entry5 still matches, and the card keeps the ATR in upper case, as the GetATR
    // check shows.
    auto card = Registry().Get("Reader A", Entry5, HandlerWithUid(), true);

    ASSERT_NE(dynamic_cast<DovEidCard*>(card.get()), nullptr);
    EXPECT_EQ(card->GetATR(), CardRegistry::ToUpper(Entry5));
    EXPECT_EQ(card->GetTypeName(), "DovEidCard");
    EXPECT_TRUE(card->GetHasTypeName());
    EXPECT_EQ(card->GetDisplayName(), "DOV eID Card");
    EXPECT_EQ(card->GetGeneration(), 1);
    EXPECT_TRUE(card->GetIsCacheEnabled());
    // The UUID is the data of the scripted UID answer with its 90 00 status removed: 04 A1 B2 C3
    // becomes "04A1B2C3".
    EXPECT_EQ(card->GetCardUuid(), "04A1B2C3");

    auto gen2 = Registry().Get("Reader A", Entry14, HandlerWithUid(), false);
    ASSERT_NE(dynamic_cast<DovEidGen2Card*>(gen2.get()), nullptr);
    EXPECT_EQ(gen2->GetTypeName(), "DovEidGen2Card");
    EXPECT_EQ(gen2->GetDisplayName(), "DOV eID Gen2 Card");
    EXPECT_EQ(gen2->GetGeneration(), 2);

    // Get builds a new card on each call instead of handing back the earlier object.
    EXPECT_NE(Registry().Get("Reader A", Entry5, HandlerWithUid(), true), card);
}

TEST(CardRegistry, UnknownOrUnservedAtrGivesAPlainCard)
{
    // Entry14 is 52 characters long, so this keeps all but its last byte and replaces C2 with C3.
    // Together with the "00"-suffixed copy, this shows that matching is exact, with no prefix or
    // near match.
    const std::string almost = std::string(Entry14).substr(0, 50) + "C3";
    for (const std::string& atr : {std::string("3B00"), almost, std::string(Entry14) + "00", std::string(Entry12)}) {
        SCOPED_TRACE(atr);
        auto card = Registry().Get("Reader A", atr, HandlerWithUid(), true);
        // Entry12 lands here too: a table row whose profile has no factory gives a plain Card,
        // just as an unknown ATR does.
        EXPECT_EQ(typeid(*card), typeid(Card));
        EXPECT_EQ(card->GetTypeName(), "");
        EXPECT_FALSE(card->GetHasTypeName());
        EXPECT_EQ(card->GetDisplayName(), "Card");
        EXPECT_EQ(card->GetGeneration(), 1);
        EXPECT_EQ(card->GetATR(), atr);
    }
}

TEST(CardRegistry, DuplicatesAreRefused)
{
    try {
        // This ATR is already in the table, so registering it again throws InternalError even when
        // different names are supplied.
        Registry().RegisterAtr("3bf91300008131fe454a434f503234325233a2", "DovEidBaseCard", "Card", 1);
        ADD_FAILURE() << "no exception";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, ErrorCode::InternalError);
        EXPECT_EQ(e.message, "ATR already registered.");
    }
    // Registry() has already registered this profile, so a second registration is refused.
    EXPECT_THROW(Registry().RegisterProfile<DovEidGen2Card>(), TerminalException);
    // ShortTypeName keeps only the part after the last namespace qualifier, and a name without one
    // comes back unchanged.
    EXPECT_EQ(CardRegistry::ShortTypeName("Dov::Ziruvorozo::Terminal::DovEidCard"), "DovEidCard");
    EXPECT_EQ(CardRegistry::ShortTypeName("Plain"), "Plain");
}

TEST(CardRegistry, ConstructionFailurePassesToTheCaller)
{
    // The first command this handler sees is the UUID read in the card's constructor, so the
    // CardRemoved raised there comes straight out of Get.
    auto removed = std::make_shared<ScriptedHandler>();
    removed->Throw(ErrorCode::CardRemoved, "Card has been removed.");
    EXPECT_THROW(Registry().Get("Reader A", Entry5, removed, true), TerminalException);
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
