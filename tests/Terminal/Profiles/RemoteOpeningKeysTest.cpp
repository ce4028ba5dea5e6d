// A second-generation opening through the remote card-authentication service
// takes only the lengths of the configured local channel keys: while the
// service is asked, no block the process allocated for the opening holds
// either key, as bytes or as the configuration file's text; nor does a block
// freed on the way.
//
// The settings are read once per process from the file beside this program,
// which the test writes; the program's cases take turns (CTest lock).
#include "tests/Terminal/Profiles/ProfileTestSupport.h"
#include "tests/Terminal/Support/SecretConfiguration.h"
#include "tests/pkcs11/HeldMemoryScanner.h"
#include "tests/standins/CasStandIn.h"

#include "Terminal/Foundation/ChannelKeys.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/SettingsFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

using Pattern = std::vector<std::uint8_t>;
using StandIns::CasStandIn;

// Only a hang reaches it: the service's own hold of an answer ends sooner.
constexpr auto Hang = std::chrono::minutes(5);

const char* const PatternNames[] = {"encryption key", "MAC key", "encryption key's text", "MAC key's text"};

Pattern TextOf(const Pattern& key)
{
    const std::string text = SecretConfiguration::Hex(key);
    return Pattern(text.begin(), text.end());
}

// Whether the service has the whole of its `number`th request (from 1), and
// so holds the answer; false when the opening ended first.
bool WaitUntilAsked(const CasStandIn& service, std::size_t number, const std::future<void>& opening)
{
    const auto until = std::chrono::steady_clock::now() + Hang;
    for (;;) {
        const auto requests = service.Requests();
        if (requests.size() >= number && requests[number - 1].find("</SOAP-ENV:Envelope>") != std::string::npos)
            return true;
        // The pause between two looks at the service ends at once with the opening.
        if (opening.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready
            || std::chrono::steady_clock::now() >= until)
            return false;
    }
}

class RemoteOpeningKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(configPath) << "[CasService]\nHostName = 127.0.0.1\nPort = " << service.Port()
                                  << "\nUseSsl = false\n"
                                  << "[ChannelKeys]\nGen2UserEncKey = " << SecretConfiguration::Hex(encKey)
                                  << "\nGen2UserMacKey = " << SecretConfiguration::Hex(macKey) << "\n";
    }

    void TearDown() override
    {
        HeldMemoryScanner::Disarm();
        std::remove(configPath.c_str());
    }

    // Distinct from every key the card or the service holds: a finding is a
    // copy the library kept.
    const Pattern encKey = SecretConfiguration::RandomBytes(32);
    const Pattern macKey = SecretConfiguration::RandomBytes(32);
    // The test's own copies, made before the scanner is armed.
    const std::vector<Pattern> patterns{encKey, macKey, TextOf(encKey), TextOf(macKey)};
    const std::string configPath = GetDllPathAndName() + ".cfg";
    CasStandIn service{StandIns::FixtureRemoteKeys(2)};
};

TEST_F(RemoteOpeningKeys, NoLocalKeyIsHeldWhileTheServiceIsAsked)
{
    // The search finds the keys in what a reader of the file holds: the
    // keys are the file's, and the scanner sees the blocks they are in.
    {
        HeldMemoryScanner::Arm(patterns);
        const auto parse = SettingsFile::Read(configPath);
        const ChannelKeys keys(configPath);
        const auto held = HeldMemoryScanner::HeldHits();
        HeldMemoryScanner::Disarm();
        ASSERT_EQ(parse->Result(), 0);
        ASSERT_EQ(held.size(), patterns.size());
        for (std::size_t i = 0; i < held.size(); ++i)
            ASSERT_GE(held[i], 1) << PatternNames[i] << " not found while a reader holds it";
    }

    const auto image = Vcard::WithAtr(BaseImage(2), EntryOf("DovEidGen2Card").atr);
    const auto connected = ConnectProfile(image);
    // Each answer waits until the test has searched the process's memory.
    service.AnswerSlowly();
    HeldMemoryScanner::Arm(patterns);
    auto opening = std::async(std::launch::async,
                              [&] { connected.card->OpenSecureChannel(SecureChannelType::RemoteService); });

    std::size_t asked = 0;
    for (const char* operation : {"MutualAuthenticate", "VerifyMutualAuthenticate"}) {
        SCOPED_TRACE(operation);
        if (WaitUntilAsked(service, ++asked, opening)) {
            EXPECT_NE(service.Requests()[asked - 1].find(std::string("<") + operation + ">"), std::string::npos);
            const auto held = HeldMemoryScanner::HeldHits();
            EXPECT_EQ(held.size(), patterns.size());
            for (std::size_t i = 0; i < held.size(); ++i) {
                EXPECT_NE(held[i], -1) << "more blocks than the scanner notes";
                EXPECT_EQ(held[i], 0) << PatternNames[i] << " held while the service is asked";
            }
        } else {
            ADD_FAILURE() << "the opening ended before the service had its request";
        }
        service.Release();
    }
    try {
        opening.get();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the opening failed: " << e.what();
    }
    const auto freed = HeldMemoryScanner::Disarm();

    EXPECT_EQ(connected.card->GetSecureChannelType(), SecureChannelType::RemoteService);
    EXPECT_EQ(service.ConnectionCount(), 2u);
    ASSERT_EQ(freed.size(), patterns.size());
    for (std::size_t i = 0; i < freed.size(); ++i)
        EXPECT_EQ(freed[i], 0) << PatternNames[i] << " left in freed memory";
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
