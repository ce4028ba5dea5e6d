// Secure channels through the real pcscd and the virtual card program: the
// test profile on a PC/SC connection opens both channel types on both card
// generations (the remote type through the stand-in of the remote service)
// and reads the whole card protected. Skips when pcscd with the virtual
// reader is not reachable (fails under CI=true); scripts/test starts it.
#include "tests/e2e/SkipOrFail.h"
#include "tests/e2e/VcardProcess.h"

#include "tests/Terminal/Integration/TestProfile.h"
#include "tests/standins/CasStandIn.h"

#include "Terminal/Card/File.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/WinSCard/Card.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace Dov::Ziruvorozo::Terminal;
namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;
using Dov::Ziruvorozo::StandIns::CasStandIn;
using Dov::Ziruvorozo::StandIns::FixtureRemoteKeys;
using Testing::TestProfile;

namespace {

struct Road {
    int generation;
    SecureChannelType type;
};

// This builds names such as "Gen1LocalKeys" and "Gen2Remote". Any type other than ProfileKeys is
// named "Remote".
std::string RoadName(const ::testing::TestParamInfo<Road>& info)
{
    return "Gen" + std::to_string(info.param.generation)
        + (info.param.type == SecureChannelType::ProfileKeys ? "LocalKeys" : "Remote");
}

class SecureChannelEndToEndTest : public ::testing::TestWithParam<Road> {
protected:
    // The lock is taken before reachability is checked, so a skip or failure still holds the
    // readers. A missing lock fails instead of skipping.
    void SetUp() override
    {
        lock = std::make_unique<E2e::VpcdLock>();
        ASSERT_TRUE(lock->Held()) << "another test run kept the virtual readers for ten minutes";
        const std::string reason = E2e::PcscdUnreachable();
        if (!reason.empty())
            E2E_SKIP_OR_FAIL(reason);
        ASSERT_FALSE(directory.path.empty());
        const auto ca = Vcard::MakeTestCa();
        // A generation of 2 or more gets the Gen2 image; anything lower gets Gen1.
        image = GetParam().generation >= 2 ? Vcard::MakeGen2Image(ca) : Vcard::MakeGen1Image(ca);
        const std::string imagePath = directory.path + "/card.json";
        Vcard::SaveCardImage(image, imagePath);

        // PlugInCard returns an empty string on success; any other text is the failure shown.
        ASSERT_EQ(E2e::PlugInCard(vcard, VCARD_PATH, imagePath, image.uid), "");
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    }

    void TearDown() override
    {
        // The profile, and with it its connection, is dropped before its context is released. The
        // card program is stopped next. Unless the test was skipped, the slot is then awaited
        // empty while the lock is still held.
        card.reset();
        if (context != 0)
            SCardReleaseContext(context);
        vcard.reset();
        if (!IsSkipped())
            E2e::WaitForCard(false);
    }

    // Declared first, released last: after the card has left the slot.
    std::unique_ptr<E2e::VpcdLock> lock;
    E2e::TempDir directory;
    Vcard::CardImage image;
    std::unique_ptr<E2e::VcardProcess> vcard;
    SCARDCONTEXT context = 0;
    std::shared_ptr<TestProfile> card;
};

INSTANTIATE_TEST_SUITE_P(Roads, SecureChannelEndToEndTest,
                         ::testing::Values(Road{1, SecureChannelType::ProfileKeys},
                                           Road{1, SecureChannelType::RemoteService},
                                           Road{2, SecureChannelType::ProfileKeys},
                                           Road{2, SecureChannelType::RemoteService}),
                         RoadName);

TEST_P(SecureChannelEndToEndTest, OpensAndReadsTheWholeCardProtected)
{
    const Road road = GetParam();
    std::unique_ptr<CasStandIn> standIn;
    // The connection uses the fixture's context, which TearDown releases only after the profile is
    // gone.
    auto connection = std::make_shared<WinSCard::Card>(context, E2e::VirtualReader);
    card = std::make_shared<TestProfile>(connection, road.generation);
    if (road.type == SecureChannelType::RemoteService) {
        standIn = std::make_unique<CasStandIn>(FixtureRemoteKeys(road.generation));
        const std::string configuration = directory.path + "/service.cfg";
        std::ofstream(configuration) << "[CasService]\nHostName = 127.0.0.1\nPort = " << standIn->Port()
                                     << "\nUseSsl = false\n";
        card->UseRemoteService(configuration);
    }

    std::vector<std::pair<std::string, const Vcard::CardFile*>> files;
    E2e::CollectFiles(image.mf, "", files);
    card->BeginTransaction();
    // The channel is opened inside the transaction, and OpeningCount then confirms that it opened
    // exactly once.
    card->OpenSecureChannel(road.type);
    ASSERT_TRUE(card->GetSecureChannel());
    EXPECT_EQ(1, card->OpeningCount());
    for (const auto& [path, file] : files) {
        SCOPED_TRACE(path);
        // ReadFromCard forces every file to be read through the open channel.
        const auto read = card->Get<File>(path, ReadBehaviour::ReadFromCard);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->GetData(), bytes(file->body.begin(), file->body.end()));
    }
    EXPECT_EQ(road.type, card->GetSecureChannelType()) << "the channel is still open";
    // Passing None closes the channel before the transaction ends.
    card->OpenSecureChannel(SecureChannelType::None);
    card->EndTransaction();
    if (standIn) {
        EXPECT_EQ(2u, standIn->ConnectionCount());
    }
}

} // namespace
