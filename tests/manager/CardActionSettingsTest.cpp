// The card manager's settings of the pending card actions.
#include "manager/operations/CardActionSettings.h"

#include "tests/Terminal/Foundation/TempDir.h"
#include "tests/Terminal/Support/CatchTerminal.h"

#include <gtest/gtest.h>

namespace {

using Dov::Ziruvorozo::Terminal::Testing::CatchTerminal;

// Turns the setting's bytes into a string, one char per byte, so the expectations can compare
// plain text.
std::string Text(const Dov::Ziruvorozo::Terminal::bytes& value)
{
    return std::string(value.begin(), value.end());
}

// The PIN falls back to "000000" both when the file does not exist and when it has no CardActions
// section; only a PelInitialPin entry under [CardActions] replaces it.
TEST(CardActionSettings, PelInitialPinFromTheFileOrItsDefault)
{
    TempDir directory;
    EXPECT_EQ(Text(CardActionSettings(directory.path + "/absent.cfg").PelInitialPin), "000000");
    EXPECT_EQ(Text(CardActionSettings(directory.Write("other.cfg", "[CasService]\nHostName = h\n")).PelInitialPin),
              "000000");
    EXPECT_EQ(
        Text(CardActionSettings(directory.Write("set.cfg", "[CardActions]\nPelInitialPin = 482915\n")).PelInitialPin),
        "482915");
}

TEST(CardActionSettings, UnusableEntriesAreConfigurationErrors)
{
    TempDir directory;
    // The three refused values are empty, one holding a blank, and one holding the control byte
    // 0x01. The last literal is split in two so that the hex escape stops at 01 and does not
    // swallow the digits 34.
    for (const char* entry : {"PelInitialPin =\n", "PelInitialPin = 12 34\n",
                              "PelInitialPin = 12\x01"
                              "34\n"}) {
        const auto path = directory.Write("bad.cfg", std::string("[CardActions]\n") + entry);
        const auto caught = CatchTerminal([&] { CardActionSettings settings(path); });
        // Every refused value gives code -11 and the same message naming the setting.
        EXPECT_EQ(caught.Code(), -11) << entry;
        EXPECT_EQ(caught.message, "Invalid setting PelInitialPin.") << entry;
    }
    // A section header with no closing bracket makes the whole file unreadable, which is also
    // reported as -11.
    const auto broken = directory.Write("broken.cfg", "[CardActions\nPelInitialPin = 1\n");
    EXPECT_EQ(CatchTerminal([&] { CardActionSettings settings(broken); }).Code(), -11);
}

} // namespace
