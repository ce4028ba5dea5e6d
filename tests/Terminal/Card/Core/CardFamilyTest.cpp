// The card families: one row each, from which the registry's ATR table is
// made and which the deliverables ask about a card.
#include "CoreFixtures.h"

#include "Terminal/Card/CardFamily.h"
#include "Terminal/Card/CardRegistry.h"

#include <gtest/gtest.h>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

// The expected table is built by flattening each family's ATR list in family order, so the
// registry must list every family's ATRs consecutively and in the same order. A family with two
// ATRs gives two adjacent entries that share a type name, display name and generation.
TEST(CardFamily, EveryAtrOfTheRegistryIsAFamilysInTableOrder)
{
    std::vector<CardRegistry::Entry> expected;
    for (const auto& family : CardFamilies())
        for (const auto& atr : family.atrs)
            expected.push_back({atr, family.typeName, family.displayName, family.generation});
    const auto entries = CardRegistry::Instance().GetEntries();
    // ASSERT rather than EXPECT, so a size mismatch stops the test before the index loop reads
    // past the shorter vector.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].atr, expected[i].atr);
        EXPECT_EQ(entries[i].typeName, expected[i].typeName);
        EXPECT_EQ(entries[i].displayName, expected[i].displayName);
        EXPECT_EQ(entries[i].generation, expected[i].generation);
        // Looking a row up by type name and then again by that row's family enum must give the
        // same object, not an equal copy, so name lookup and enum lookup meet on a single row.
        EXPECT_EQ(&DescribeFamily(entries[i].typeName), &DescribeFamily(DescribeFamily(entries[i].typeName).family));
    }
}

TEST(CardFamily, ACardKnowsItsFamilyAndAPlainCardIsNone)
{
    // "3B00" is not in the table, so the registry returns a plain Card, and its family must be the
    // None row.
    const auto plain = CardRegistry::Instance().Get("Reader", "3B00", HandlerWithUid(), false);
    EXPECT_EQ(plain->GetFamily().family, CardFamily::None);
    EXPECT_FALSE(plain->GetFamily().HasTwoKeySets());
    // Even the None family answers TokenOf, with the "Unknown card" label instead of throwing.
    EXPECT_EQ(plain->GetFamily().TokenOf("01").label, "Unknown card");
    EXPECT_EQ(plain->GetFamily().remoteService, RemoteService::None);

    // The ATR is still "3B00", so the DovEid family here comes from the type name passed to the
    // constructor and not from the ATR.
    const Card eid("Reader", "3B00", HandlerWithUid(), false, "DovEidCard", "DOV eID Card");
    EXPECT_EQ(eid.GetFamily().family, CardFamily::DovEid);
    EXPECT_TRUE(eid.GetFamily().HasTwoKeySets());
    // An unknown type name falls back to the None row rather than throwing.
    EXPECT_EQ(DescribeFamily("NoSuchCard").family, CardFamily::None);
}

// Which key a certificate names, and which key sets show it, per layout.
TEST(CardFamily, KeyPlacesFollowTheLayout)
{
    // Each case gives a key identifier under one family's layout, the role PlaceOf must report for
    // it, and whether the signature and identification key sets show it.
    const struct {
        CardFamily family;
        const char* key;
        KeyRole role;
        bool signatureSet;
        bool identificationSet;
    } cases[] = {
        {CardFamily::DovEid, "01", KeyRole::Identification, false, true},
        {CardFamily::DovEid, "02", KeyRole::Signature, true, false},
        {CardFamily::DovEid, "03", KeyRole::Additional, false, false},
        {CardFamily::TavCorporate, "04", KeyRole::Other, false, false},
        {CardFamily::DovEidGen2, "01", KeyRole::Signature, true, false},
        {CardFamily::DovEidGen2, "02", KeyRole::Identification, false, true},
        {CardFamily::KestronaGen2, "03", KeyRole::Additional, false, true},
        {CardFamily::DovEidHealth, "01", KeyRole::Authentication, true, true},
        {CardFamily::PelCorporate, "02", KeyRole::Signature, true, true},
        {CardFamily::DovEidBase, "05", KeyRole::Other, true, true},
    };
    for (const auto& c : cases) {
        // The place is computed per family, so the same key text can map to different roles, as
        // "01" does under DovEid and DovEidGen2.
        const KeyPlace place = DescribeFamily(c.family).PlaceOf(c.key);
        SCOPED_TRACE(DescribeFamily(c.family).typeName + " " + c.key);
        EXPECT_EQ(place.role, c.role);
        EXPECT_EQ(place.inSignatureSet, c.signatureSet);
        EXPECT_EQ(place.inIdentificationSet, c.identificationSet);
    }
    // KeyOf is the reverse lookup of PlaceOf: the second-generation layout gives the signature
    // role to "01", while the first-generation DovEid layout gives it to "02", matching the cases
    // above.
    EXPECT_EQ(DescribeFamily(CardFamily::DovEidGen2).KeyOf(KeyRole::Signature), "01");
    EXPECT_EQ(DescribeFamily(CardFamily::DovEid).KeyOf(KeyRole::Signature), "02");
    EXPECT_EQ(DescribeFamily(CardFamily::SorCorporate).KeyOf(KeyRole::Identification), "01");
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
