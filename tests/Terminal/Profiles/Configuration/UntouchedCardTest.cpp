// A job the chip cannot take leaves a blank virtual chip exactly as it was:
// every defect of the table gives its error through the family's profile, no
// command reaches the chip, and the chip's image compares equal before and
// after. A failing signing service does the same to the eID chip.
#include "tests/Terminal/Integration/VirtualCardSetup.h"
#include "tests/Terminal/Profiles/Configuration/ConfigurationFixture.h"
#include "tests/Terminal/Profiles/Configuration/JobDefects.h"
#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/vcard/CardImageDifferences.h"
#include "tests/vcard/FamilyImages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

// Configures a blank chip of `family` with the job's chip data and returns
// the failure; the chip must neither receive a command nor change.
TerminalException ConfigureBlankChip(CardFamily family, const Job_Card_ContactChipData& job)
{
    const auto chip = std::make_shared<Vcard::VirtualCard>(Vcard::MakeBlankImage(family));
    const Vcard::CardImage before = chip->Snapshot();
    const auto handler = std::make_shared<SpyHandler>(chip);
    const auto card = ProfileOver(family, handler);
    handler->Clear();

    const TerminalException e = CatchTerminal([&] { card->Configure(job); });
    EXPECT_TRUE(handler->log.empty()) << "command " << int(handler->log.front().ins) << " reached the chip";
    EXPECT_EQ(handler->Card().Snapshot().appletStatus, 1);
    EXPECT_EQ(Vcard::CardImageDifferences(before, chip->Snapshot()), std::vector<std::string>{});
    return e;
}

TEST_F(ConfigurationTest, JobDefectsLeaveTheBlankChipUntouched)
{
    for (const Defect& defect : JobDefects()) {
        SCOPED_TRACE(defect.name);
        const auto job = SampleJob(defect.family);
        defect.spoil(*job);
        const TerminalException e = ConfigureBlankChip(defect.family, job->Chip());
        EXPECT_EQ(e.Code(), defect.code);
        EXPECT_EQ(e.message, defect.message);
        EXPECT_NE(e.details.find(defect.details), std::string::npos) << e.details;
    }
    EXPECT_EQ(signingService.Connections(), 0);
}

TEST_F(ConfigurationTest, SigningServiceFailureLeavesTheBlankEidChipUntouched)
{
    signingService.SetBehaviour(Standins::SodBehaviour::CloseAfterRequest);
    const auto job = EidSampleJob();
    const TerminalException e = ConfigureBlankChip(CardFamily::DovEid, job->Chip());
    EXPECT_EQ(e.Code(), -3);
    EXPECT_EQ(e.message, "Connection lost when receiving data to the socket.");
    EXPECT_TRUE(signingService.WaitForConnections(1));
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
