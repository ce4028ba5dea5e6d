// Every ATR of the registry's table gives its own profile, and the profile
// reads the whole card through its action table, then serves it from the
// object cache.
#include "tests/Terminal/Profiles/ProfileTestSupport.h"

#include "Terminal/Card/CertificatesVersion.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Profiles/DovEidBaseCard.h"
#include "Terminal/Profiles/DovEidCard.h"
#include "Terminal/Profiles/DovEidGen2Card.h"
#include "Terminal/Profiles/DovEidHealthCard.h"
#include "Terminal/Profiles/Gen2BaseCard.h"
#include "Terminal/Profiles/KestronaGen2Card.h"
#include "Terminal/Profiles/PelCorporateCard.h"
#include "Terminal/Profiles/SorCorporateCard.h"
#include "Terminal/Profiles/TavCorporateCard.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

// One row per registry ATR: the type name and label the profile must report, the generation that
// picks the base image, and a predicate on the concrete class.
struct Family {
    const char* atr;
    const char* typeName;
    const char* label;
    std::int32_t generation;
    std::function<bool(Card&)> isProfile;
};

// Accepts T or any class derived from it.
template <typename T>
std::function<bool(Card&)> Is()
{
    return [](Card& card) { return dynamic_cast<T*>(&card) != nullptr; };
}

// Exactly this class, not one derived from it.
template <typename T>
std::function<bool(Card&)> IsExactly()
{
    // Needed where other profiles derive from T: every first-generation profile must also be a
    // DovEidBaseCard, so a dynamic_cast to it could not tell the base profile apart.
    return [](Card& card) { return typeid(card) == typeid(T); };
}

// Lets gtest print a parameter as its type name and ATR in test names and failures, instead of raw
// bytes.
void PrintTo(const Family& family, std::ostream* out)
{
    *out << family.typeName << " " << family.atr;
}

// The order must match the registry's entries one for one, as
// TableCoversTheRegistryAndRegisteringTwiceIsHarmless compares them by index. Index 11 is the
// TavCorporateCard row that the label test uses.
const Family Families[] = {
    {"3BF91300008131FE454A434F503234325233A2", "DovEidBaseCard", "Card", 1, IsExactly<DovEidBaseCard>()},
    {"3BFE9100FF918171FE400041380011F7B14A434F503234325211", "DovEidBaseCard", "Card", 1,
     IsExactly<DovEidBaseCard>()},
    {"0E78F7B1024A434F503234325233", "DovEidBaseCard", "Card", 1, IsExactly<DovEidBaseCard>()},
    {"0E7880B1024A434F503234325233", "DovEidBaseCard", "Card", 1, IsExactly<DovEidBaseCard>()},
    {"3BFF1300008131FE452249E0177552AFF61225931107039975", "DovEidCard", "DOV eID Card", 1, Is<DovEidCard>()},
    {"3BFF1300008131FE450031B9640401ECC17394018082900057", "PelCorporateCard", "Card", 1, Is<PelCorporateCard>()},
    {"3B8F80010031B9640401ECC173940180829000BE", "PelCorporateCard", "Card", 1, Is<PelCorporateCard>()},
    {"1478F7B1020031B9640401ECC173940180829000", "PelCorporateCard", "Card", 1, Is<PelCorporateCard>()},
    {"3BFF1300008131FE450031B9640402ECC17394018082900054", "DovEidHealthCard", "Card", 1, Is<DovEidHealthCard>()},
    {"3B8F80010031B9640402ECC173940180829000BD", "DovEidHealthCard", "Card", 1, Is<DovEidHealthCard>()},
    {"1478F7B1020031B9640402ECC173940180829000", "DovEidHealthCard", "Card", 1, Is<DovEidHealthCard>()},
    {"3BFF1300008131FE450031B9640403ECC17394018082900055", "TavCorporateCard", "Kestrona Card", 1,
     Is<TavCorporateCard>()},
    {"3BFF1300008131FE450031B9640404ECC17394018082900052", "SorCorporateCard", "Kestrona Card", 1,
     IsExactly<SorCorporateCard>()},
    {"3BDF18FF81B1FE451FC39E444F56654944322E302D53534344C2", "DovEidGen2Card", "DOV eID Gen2 Card", 2,
     Is<DovEidGen2Card>()},
    {"3BDD18FF81B1FE451FC39E444F562D4B657374726F6E61B8", "KestronaGen2Card", "Kestrona Gen2 Card", 2,
     Is<KestronaGen2Card>()},
};

// Each ATR runs on the same base content of its generation; only the ATR differs, so the registry
// choice alone decides the profile.
class EveryAtr : public ::testing::TestWithParam<Family> {
protected:
    Vcard::CardImage Image() const
    {
        const auto& family = GetParam();
        // WithAtr returns a copy, leaving the shared base image untouched for the other rows.
        return Vcard::WithAtr(BaseImage(family.generation), family.atr);
    }
};

TEST_P(EveryAtr, RegistryGivesTheFamilysProfile)
{
    const auto& family = GetParam();
    const auto connected = ConnectProfile(Image());
    ASSERT_TRUE(connected.card);
    EXPECT_TRUE(family.isProfile(*connected.card));
    EXPECT_EQ(connected.card->GetTypeName(), family.typeName);
    EXPECT_TRUE(connected.card->GetHasTypeName());
    EXPECT_EQ(connected.card->GetDisplayName(), family.label);
    EXPECT_EQ(connected.card->GetGeneration(), family.generation);
    EXPECT_EQ(connected.card->GetATR(), family.atr);
    // Second-generation profiles must share Gen2BaseCard, and first-generation ones
    // DovEidBaseCard.
    if (family.generation == 2)
        EXPECT_NE(dynamic_cast<Gen2BaseCard*>(connected.card.get()), nullptr);
    else
        EXPECT_NE(dynamic_cast<DovEidBaseCard*>(connected.card.get()), nullptr);
}

TEST_P(EveryAtr, WholeCardIsReadThroughTheActionTableThenFromTheCache)
{
    const auto image = Image();
    const auto connected = ConnectProfile(image);
    // The first pass must reach the card; the count check after it rules out a profile that
    // answers from data it already held.
    ExpectWholeCardRead(*connected.card, image);
    EXPECT_GT(connected.handler->ApduCount(), 0u);

    // Clearing the spy's log between passes makes the second pass's count only what the cache
    // failed to serve.
    connected.handler->Clear();
    ReadWholeCard(*connected.card, image);
    EXPECT_EQ(connected.handler->ApduCount(), 0u) << "a cached object was read again";
}

TEST_P(EveryAtr, FirstReadSendsNoMoreThanItsReadingSteps)
{
    const auto image = Image();
    const auto connected = ConnectProfile(image);
    ReadWholeCard(*connected.card, image);
    std::string sent;
    // Each command is written as INS P1 P2, followed by ":data" when it has data, so a count
    // mismatch shows which commands went beyond the least.
    for (const auto& command : connected.handler->log)
        sent += Vcard::HexOf({command.ins, command.p1, command.p2}) + (command.data.empty() ? "" : ":") +
                Vcard::HexOf(Vcard::Bytes(command.data.begin(), command.data.end())) + " ";
    EXPECT_EQ(connected.handler->ApduCount(), LeastReadApdus(image)) << sent;
}

// The family's own card (its layout, PINs and keys, as its configuration
// writes it) is read in its least steps, then wholly from the cache.
TEST_P(EveryAtr, FamilysOwnCardIsReadInItsReadingStepsThenFromTheCache)
{
    // The family's complete image replaces the shared base image here, so the count covers the
    // layout the family's own configuration writes.
    const auto image = CompleteFamilyImage(CardRegistry::Instance().Find(GetParam().atr).value());
    const auto connected = ConnectProfile(image);
    ReadWholeCard(*connected.card, image);
    EXPECT_EQ(connected.handler->ApduCount(), LeastReadApdus(image));
    EXPECT_EQ(connected.card->Get<FileIdentity>("")->GetFirstName(), "Ana");
    EXPECT_EQ(connected.card->Get<CertificatesVersion>("")->GetValue(), ExpectedCertificatesVersion(image));

    connected.handler->Clear();
    ReadWholeCard(*connected.card, image);
    EXPECT_EQ(connected.handler->ApduCount(), 0u) << "a cached object was read again";
}

INSTANTIATE_TEST_SUITE_P(Profiles, EveryAtr, ::testing::ValuesIn(Families));

TEST(CardProfiles, TableCoversTheRegistryAndRegisteringTwiceIsHarmless)
{
    // Called twice on purpose: the entry count must still equal the table's, so a second
    // registration adds nothing.
    RegisterCardProfiles();
    RegisterCardProfiles();
    const auto entries = CardRegistry::Instance().GetEntries();
    ASSERT_EQ(entries.size(), std::size(Families));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].atr, Families[i].atr);
        EXPECT_EQ(entries[i].typeName, Families[i].typeName);
        // Every registered type name must also have a factory, or the registry could list an ATR
        // it cannot build.
        EXPECT_TRUE(CardRegistry::Instance().HasFactory(entries[i].typeName)) << entries[i].typeName;
    }
}

TEST(CardProfiles, ProfilesTellTheirOwnLabelWhateverTheCallerPasses)
{
    const auto handler = std::make_shared<SpyHandler>(
        std::make_shared<Vcard::VirtualCard>(Vcard::WithAtr(BaseImage(1), Families[11].atr)));
    // The label passed in is "Other", yet the profile must report its own label.
    const TavCorporateCard card("Virtual Reader 0", Families[11].atr, handler, true, "TavCorporateCard", "Other");
    EXPECT_EQ(card.GetDisplayName(), "Kestrona Card");
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
