// One card of each generation through the real pcscd and the virtual card
// program: the reader's card is the family's profile, reads the whole card
// through its action table and opens its local secure channel. Skips when
// pcscd with the virtual reader is not reachable (fails under CI=true).
#include "tests/Terminal/Profiles/ProfileTestSupport.h"
#include "tests/e2e/SkipOrFail.h"
#include "tests/e2e/VcardProcess.h"

#include "Terminal/Card/FileIdentity.h"
#include "Terminal/WinSCard/CardContext.h"
#include "Terminal/WinSCard/CardReader.h"

#include <gtest/gtest.h>

#include <memory>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

struct Case {
    const char* typeName;
    const char* label;
    int generation;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.typeName;
}

class ProfilesThroughPcscd : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        lock = std::make_unique<E2e::VpcdLock>();
        ASSERT_TRUE(lock->Held()) << "another test run kept the virtual readers for ten minutes";
        const std::string reason = E2e::PcscdUnreachable();
        if (!reason.empty())
            E2E_SKIP_OR_FAIL(reason);
        ASSERT_FALSE(directory.path.empty());
        const auto& c = GetParam();
        // The base images hold the eID card's and the second generation's
        // default local channel keys, which these profiles open with.
        image = Vcard::WithAtr(BaseImage(c.generation), EntryOf(c.typeName).atr);
        imagePath = directory.path + "/card.json";
        Vcard::SaveCardImage(image, imagePath);

        ASSERT_EQ(E2e::PlugInCard(vcard, VCARD_PATH, imagePath, image.uid), "");
    }

    void TearDown() override
    {
        vcard.reset();
        if (!IsSkipped())
            E2e::WaitForCard(false);
    }

    // Declared first, released last: after the card has left the slot.
    std::unique_ptr<E2e::VpcdLock> lock;
    E2e::TempDir directory;
    Vcard::CardImage image;
    std::string imagePath;
    std::unique_ptr<E2e::VcardProcess> vcard;
};

TEST_P(ProfilesThroughPcscd, ReaderGivesTheProfileWhichReadsTheCardAndOpensItsChannel)
{
    RegisterCardProfiles();
    const auto& c = GetParam();
    WinSCard::CardContext context(false, false);
    const auto card = context.GetReader(E2e::VirtualReader)->GetCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->GetTypeName(), c.typeName);
    EXPECT_EQ(card->GetDisplayName(), c.label);
    EXPECT_EQ(card->GetGeneration(), c.generation);

    card->BeginTransaction();
    ExpectWholeCardRead(*card, image);
    card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    EXPECT_EQ(card->GetSecureChannelType(), SecureChannelType::ProfileKeys);
    const auto identity = card->Get<FileIdentity>("", ReadBehaviour::ReadFromCard);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->GetLastName(), "Tester");
    card->OpenSecureChannel(SecureChannelType::None);
    card->EndTransaction();
}

INSTANTIATE_TEST_SUITE_P(OneCardPerGeneration, ProfilesThroughPcscd,
                         ::testing::Values(Case{"DovEidCard", "DOV eID Card", 1},
                                           Case{"KestronaGen2Card", "Kestrona Gen2 Card", 2}));

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
