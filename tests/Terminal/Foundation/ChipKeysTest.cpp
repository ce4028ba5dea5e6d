// The chip keys of the card initialisation from the program's configuration
// file: the system's own values without a file or entry, the configured ones
// otherwise, and entries that are no keys refused by name, never by value.
#include "Terminal/Foundation/ChipKeys.h"

#include "tests/Terminal/Support/CatchTerminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using Testing::CatchTerminal;

const std::string DefaultTransportKey = "8B5E0F3A6C17D2944AE3B1C70F69D25B";
const std::string DefaultCardManagerKey = "9C3E71A0D54B28F6E1B7035A9D6C42E8";

// Each test case runs in a process of its own, side by side with the others:
// the file name carries the process.
class ConfigFile {
public:
    explicit ConfigFile(const std::string& text) : path(testing::TempDir() + "chip-keys-test-" + std::to_string(getpid()) + ".cfg")
    {
        std::ofstream(path) << text;
    }
    ~ConfigFile() { std::remove(path.c_str()); }
    const std::string path;
};

TEST(ChipKeys, DefaultsWithoutFileOrEntry)
{
    const ChipKeys none(testing::TempDir() + "no-such-file.cfg");
    EXPECT_EQ(none.TransportKey, DefaultTransportKey);
    EXPECT_EQ(none.CardManagerKey, DefaultCardManagerKey);

    const ConfigFile file("[Log]\nIsEnabled = false\n[ChipKeys]\n");
    const ChipKeys empty(file.path);
    EXPECT_EQ(empty.TransportKey, DefaultTransportKey);
    EXPECT_EQ(empty.CardManagerKey, DefaultCardManagerKey);
}

TEST(ChipKeys, ConfiguredValues)
{
    const ConfigFile file("[chipkeys]\ntransportkey = 00112233445566778899aabbccddeeff\n"
                          "CardManagerKey = FFEEDDCCBBAA99887766554433221100\n");
    const ChipKeys keys(file.path);
    EXPECT_EQ(keys.TransportKey, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(keys.CardManagerKey, "FFEEDDCCBBAA99887766554433221100");
}

TEST(ChipKeys, EntriesThatAreNoKeys)
{
    const struct {
        const char* text;
        const char* message;
    } rows[] = {
        {"[ChipKeys]\nTransportKey = 8B5E0F3A6C17D2944AE3B1C70F69D2\n", "Invalid chip key TransportKey."},
        {"[ChipKeys]\nCardManagerKey = 9C3E71A0D54B28F6E1B7035A9D6C42E800\n", "Invalid chip key CardManagerKey."},
        {"[ChipKeys]\nCardManagerKey = 9C3E71A0D54B28F6E1B7035A9D6C42EZ\n", "Invalid chip key CardManagerKey."},
        {"[ChipKeys]\nTransportKey =\n", "Invalid chip key TransportKey."},
        {"[ChipKeys]\nTransportKey\n", "Invalid configuration at line 2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const ConfigFile file(row.text);
        const auto e = CatchTerminal([&] { ChipKeys keys(file.path); });
        EXPECT_EQ(e.code, ErrorCode::InvalidConfiguration);
        EXPECT_EQ(e.message, row.message);
        EXPECT_EQ(std::string(e.what()).find("9C3E71A0"), std::string::npos);
    }
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
