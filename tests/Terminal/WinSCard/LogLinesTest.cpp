// What the PC/SC layer writes to the "WinSCard" log: the warning and error
// lines with their levels, never a debug line and never a command's bytes.
#include "FakePcscFixture.h"

#include "Terminal/Foundation/LogManager.h"
#include "Terminal/WinSCard/Card.h"
#include "Terminal/WinSCard/CardReader.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <unistd.h>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;
using namespace WinSCardTest;
using FakePcsc::Call;

namespace {

// Each test gets its own temporary directory. The directory holds a configuration that sends the
// "WinSCard" logger to WinSCard.log and every other logger to Other.log. Lines() parses
// WinSCard.log, so a test can compare the layer's output line by line, level included.
class WinSCardLogTest : public FakePcscTest {
protected:
    void SetUp() override
    {
        FakePcscTest::SetUp();
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/kestrona-winscard-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        logPath = directory + "/WinSCard.log";
        configPath = directory + "/test.cfg";
        // Asked for debug lines: the layer's logger still writes none.
        std::ofstream(configPath) << "[Log]\nIsEnabled = true\nLogLevel = DEBUG\n[LogBackends]\nDEFAULT = "
                                  << directory << "/Other.log\nWinSCard = " << logPath << "\n";
        // This is applied before any card or reader is made, so the layer's logger, made on first
        // use, already writes to logPath.
        LogManager::Instance().UseConfiguration(configPath);
        FakePcsc::AddReader(ReaderA);
        FakePcsc::InsertCard(ReaderA, Atr);
        context = Context();
    }

    void TearDown() override
    {
        // rmdir only removes an empty directory, so the three files are deleted first.
        for (const char* name : {"/WinSCard.log", "/Other.log", "/test.cfg"})
            std::remove((directory + name).c_str());
        rmdir(directory.c_str());
        FakePcscTest::TearDown();
    }

    // (level, text) of every line written so far.
    std::vector<std::pair<std::string, std::string>> Lines() const
    {
        std::vector<std::pair<std::string, std::string>> lines;
        std::ifstream in(logPath);
        // Group 1 captures the level and group 2 the text after "WinSCard : ". A line in any other
        // layout fails the test instead of being skipped.
        const std::regex layout(R"(^\[P\.\d+, [^;]+; (\w+)\]: WinSCard : (.*)$)");
        std::smatch match;
        for (std::string line; std::getline(in, line);) {
            if (std::regex_match(line, match, layout))
                lines.emplace_back(match[1], match[2]);
            else
                ADD_FAILURE() << "unexpected line layout: " << line;
        }
        return lines;
    }

    std::string directory;
    std::string logPath;
    std::string configPath;
    SCARDCONTEXT context = 0;
};

TEST_F(WinSCardLogTest, WarningsAndErrorsCarryTheirLevelAndNoBytes)
{
    // A VERIFY whose PIN must never show up in the log.
    const ApduCommand verify = MakeApdu(0x00, 0x20, 0x00, 0x01, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36}, 0x00);

    // The Status failure is raised while the card is being constructed, which gives the first
    // "Reconnecting" warning; the Send that follows then succeeds.
    FakePcsc::FailNext(Call::Status, SCARD_W_RESET_CARD);
    WinSCard::Card card(context, ReaderA);
    card.Send(verify);

    FakePcsc::ResetCard(ReaderA);
    // The six expected lines below follow these steps in order: construction, reset, failed
    // transmit, failed status refresh, removal, and a card with an empty ATR.
    EXPECT_EQ(CodeOf([&] { card.Send(verify); }), -10);
    FakePcsc::FailNext(Call::Transmit, SCARD_W_UNPOWERED_CARD);
    EXPECT_EQ(CodeOf([&] { card.Send(verify); }), -1);
    FakePcsc::FailNext(Call::Status, SCARD_F_INTERNAL_ERROR);
    EXPECT_TRUE(card.IsPresent());
    FakePcsc::RemoveCard(ReaderA);
    EXPECT_EQ(CodeOf([&] { card.Send(verify); }), -13);

    // An empty ATR makes the constructor warn "Invalid ATR detected." without throwing.
    FakePcsc::InsertCard(ReaderA, {});
    WinSCard::Card empty(context, ReaderA);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Warning", "Reconnecting to card."},
        {"Warning", "Card has been reset. Reconnecting to card."},
        {"Error", "Unable to perform action on card. Error -2146434969."},
        {"Warning", "Unable to refresh card status. Error -2146435071."},
        {"Error", "Card has been removed."},
        {"Warning", "Invalid ATR detected."},
    };
    // The list has no debug line and no line with the command's bytes, even though the
    // configuration asks for DEBUG.
    EXPECT_EQ(Lines(), expected);
}

TEST_F(WinSCardLogTest, ReaderWritesNothingAtItsDebugLevel)
{
    WinSCard::CardReader reader(context, ReaderA, false, false);
    EXPECT_TRUE(reader.GetIsCardPresent());
    EXPECT_EQ(CodeOf([&] {
                  FakePcsc::RemoveCard(ReaderA);
                  reader.GetCard();
              }),
              -13);
    // The removal reaches the caller as -13 from GetCard, yet the reader writes nothing to the
    // log.
    EXPECT_TRUE(Lines().empty());
}

} // namespace
