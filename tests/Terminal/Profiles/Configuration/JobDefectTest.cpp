// A job the card cannot take is refused whole before the first command: the
// error names the entry at fault, the card receives nothing, no transaction
// is begun and the signing service is not asked.
#include "tests/Terminal/Profiles/Configuration/ConfigurationFixture.h"
#include "tests/Terminal/Profiles/Configuration/JobDefects.h"
#include "tests/Terminal/Support/CatchTerminal.h"

#include <gtest/gtest.h>

#include <string>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

class JobDefect : public ConfigurationTest, public ::testing::WithParamInterface<Defect> {};

TEST_P(JobDefect, RefusedBeforeAnyCommand)
{
    const Defect& defect = GetParam();
    const auto job = SampleJob(defect.family);
    defect.spoil(*job);

    const TerminalException e = CatchTerminal([&] { Configure(defect.family, job->Chip()); });
    EXPECT_EQ(e.Code(), defect.code);
    EXPECT_EQ(e.message, defect.message);
    EXPECT_NE(e.details.find(defect.details), std::string::npos) << e.details;
    EXPECT_EQ(handler->WireCount(), 0u) << handler->WireHex().front();
    EXPECT_TRUE(handler->transactions.empty());
    EXPECT_EQ(signingService.Connections(), 0);
    // No step that writes was announced.
    for (const auto& line : LogLines())
        EXPECT_TRUE(line == "Configure..." || line.rfind("Prepare ", 0) == 0) << line;
}

INSTANTIATE_TEST_SUITE_P(Table, JobDefect, ::testing::ValuesIn(JobDefects()),
                         [](const ::testing::TestParamInfo<Defect>& info) { return std::string(info.param.name); });

// The same job with its defect mended goes through: each case above fails
// for its defect alone.
TEST_F(ConfigurationTest, SampleJobsGoThroughUnspoiled)
{
    EXPECT_NO_THROW(Configure(CardFamily::DovEid, EidSampleJob()->Chip()));
    EXPECT_NO_THROW(Configure(CardFamily::DovEidHealth, HealthSampleJob()->Chip()));
    EXPECT_NO_THROW(Configure(CardFamily::SorCorporate, SorSampleJob()->Chip()));
    EXPECT_NO_THROW(Configure(CardFamily::PelCorporate, PelSampleJob()->Chip()));
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
