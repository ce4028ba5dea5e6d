#pragma once

#include "Terminal/Foundation/Conversions.h"
#include "tests/Terminal/Profiles/Configuration/FamilyProfile.h"
#include "tests/Terminal/Profiles/Configuration/RecordingHandler.h"
#include "tests/Terminal/Profiles/Configuration/TestJob.h"
#include "tests/standins/sod/SodSigningService.h"
#include "tests/vcard/CardFamily.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {

// The test values the configuration file beside the test program holds (the
// system's own defaults are never what a test expects).
namespace TestValues {
inline constexpr char DovEidKeyA[] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
inline constexpr char DovEidKeyB[] = "B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF";
inline constexpr char HealthKeyA[] = "A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1";
inline constexpr char HealthKeyB[] = "B1B1B1B1B1B1B1B1B1B1B1B1B1B1B1B1";
inline constexpr char PelKeyA[] = "A2A2A2A2A2A2A2A2A2A2A2A2A2A2A2A2";
inline constexpr char PelKeyB[] = "B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2B2";
inline constexpr char SorKeyA[] = "A3A3A3A3A3A3A3A3A3A3A3A3A3A3A3A3";
inline constexpr char SorKeyB[] = "B3B3B3B3B3B3B3B3B3B3B3B3B3B3B3B3";
inline constexpr char DevPersoEnc[] = "C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0";
inline constexpr char DevPersoMac[] = "D0D0D0D0D0D0D0D0D0D0D0D0D0D0D0D0";
inline constexpr char SorDevPersoEnc[] = "C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1C1";
inline constexpr char SorDevPersoMac[] = "D1D1D1D1D1D1D1D1D1D1D1D1D1D1D1D1";
inline constexpr char PelDevPersoEnc[] = "C2C2C2C2C2C2C2C2C2C2C2C2C2C2C2C2";
inline constexpr char PelDevPersoMac[] = "D2D2D2D2D2D2D2D2D2D2D2D2D2D2D2D2";
inline constexpr char HealthAdminEnc[] = "E0E0E0E0E0E0E0E0E0E0E0E0E0E0E0E0";
inline constexpr char HealthAdminMac[] = "F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0";
inline constexpr char HealthHolderPin[] = "24680";
inline constexpr char PelInitialPin[] = "343434343434";
} // namespace TestValues

// The security object the scripted signing service answers, and the whole answer.
bytes ScriptedSecurityObject();

using Vcard::CardFamily;

// The configuration file beside the program with the test values (the
// signing service on a loopback stand-in that answers ScriptedSecurityObject),
// the Pel profile key it names, and the "Terminal" log written meanwhile;
// the file is removed when this goes. The file is the program's one
// configuration: programs that rewrite it take turns (RESOURCE_LOCK).
class TestConfiguration {
public:
    // The file as WriteConfiguration(changed) writes it.
    explicit TestConfiguration(const std::map<std::string, std::string>& changed = {});
    ~TestConfiguration();
    TestConfiguration(const TestConfiguration&) = delete;
    TestConfiguration& operator=(const TestConfiguration&) = delete;

    // The configuration file beside the program, with the test values but
    // for the entries given ("Section.Key" to value).
    void WriteConfiguration(const std::map<std::string, std::string>& changed = {});

    // The whole log, as written.
    std::string LogText() const;

    // The Pel profile key the configuration file names, as hexadecimal text of
    // its components p, q, d mod (p-1), d mod (q-1), q^-1 mod p.
    static const std::vector<std::string>& PelKeyComponents();

    Standins::SodSigningService signingService;

private:
    std::string directory;
    std::string logPath;
};

// A blank card in memory that takes every command, the test configuration,
// and the "Terminal" log lines written during the test. The file is rewritten
// by every test: the tests of this program take turns (RESOURCE_LOCK).
class ConfigurationTest : public ::testing::Test, public TestConfiguration {
protected:
    // Card::Configure of the family's profile over the recording card.
    void Configure(CardFamily family, const Job_Card_ContactChipData& job);

    // The "Terminal" lines written since the test began.
    std::vector<std::string> LogLines() const;

    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
};

// p, q, d mod (p-1), d mod (q-1), q^-1 mod p of a DER RSA private key, each
// left-padded to `length` bytes, as hexadecimal text.
std::vector<std::string> CrtHex(const bytes& privateDer, std::size_t length);
// Modulus and public exponent of a DER SubjectPublicKeyInfo, minimal, as hexadecimal text.
std::vector<std::string> PublicHex(const bytes& publicDer);

} // namespace Dov::Ziruvorozo::Terminal::Testing
