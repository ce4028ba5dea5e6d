// Package loading and applet installation as the card receives them: the
// INSTALL [for load], the load file data block cut into LOAD commands, and
// INSTALL [for install].
#include "Terminal/Card/GlobalPlatform.h"

#include "tests/Terminal/Support/CapArchive.h"
#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using Testing::CatchTerminal;
using Testing::Hex;
using Testing::HexText;
using Testing::ScriptedHandler;

// Package AID used by most tests; InstallForLoad below carries it right after its length byte 09.
const std::string PackageAid = "717576696173656363";
// Expected INSTALL [for load] bytes: CLA 80, INS E6, P1 02, P2 00, Lc 16, then the 9-byte package
// AID and the 8-byte AID after it, each behind its length, three empty length fields and Le 00. Lc
// 0x16 = 22 = 1 + 9 + 1 + 8 + 3.
const std::string InstallForLoad = "80E6020016 09 717576696173656363 08 A000000151000000 000000 00";

// Byte i of the image is (i * 13 + 1) mod 256. Because 13 is odd, the pattern repeats only every
// 256 bytes, so a short slice that is dropped or repeated at a cut changes the joined data.
bytes Image(std::size_t size)
{
    bytes image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return image;
}

// One LOAD command as the card received it: P1, P2 (the block number) and the data bytes.
struct Load {
    std::uint8_t p1;
    std::uint8_t p2;
    bytes data;
};

// The LOAD commands a handler was given, after the INSTALL [for load].
std::vector<Load> Loads(const ScriptedHandler& handler)
{
    std::vector<Load> loads;
    // Index 0 is the INSTALL [for load]. Every later command must be a LOAD with CLA 80, INS E8
    // and Le 00.
    for (std::size_t i = 1; i < handler.sent.size(); ++i) {
        const auto& c = handler.sent[i];
        EXPECT_EQ(c.cla, 0x80);
        EXPECT_EQ(c.ins, 0xE8);
        EXPECT_EQ(c.le, 0x00);
        loads.push_back({c.p1, c.p2, c.data});
    }
    return loads;
}

// Returns a handler that answers 9000 to exactly the given number of commands, with raiseOnStatus
// set as for a card handler. A load needs one answer for the INSTALL plus one per block.
ScriptedHandler Accepting(std::size_t answers)
{
    ScriptedHandler handler;
    handler.raiseOnStatus = true;
    for (std::size_t i = 0; i < answers; ++i)
        handler.Answer("9000");
    return handler;
}

// The data block C4 <BER length> <image> in blocks of the handler's size:
// every block full but the last, P2 counting from 0, P1 80 only on the block
// that carries the final byte.
TEST(LoadApplet, CutsTheLoadFileIntoBlocks)
{
    // One case: the image size, the handler's maximum data length, the expected C4 header and the
    // expected data size of each LOAD.
    struct Row {
        const char* name;
        std::size_t image;
        std::uint8_t blockSize;
        std::string header; // C4 and the length field
        std::vector<std::size_t> blocks;
    };
    // The length field follows BER: below 128 it is one byte, from 128 to 255 it is 81 plus one
    // byte, and above 255 it is 82 plus two bytes. For 296 = 0x128 the header is C4 82 01 28, and
    // 4 + 296 = 300 bytes are cut as 255 + 45. For 253 the header is C4 81 FD, and 3 + 253 = 256
    // bytes are cut as 255 + 1.
    const std::vector<Row> rows = {
        {"300-byte block, 255 per command", 296, 255, "C4820128", {255, 45}},
        {"exact multiple", 506, 255, "C48201FA", {255, 255}},
        {"one byte more than a block", 253, 255, "C481FD", {255, 1}},
        {"one block", 40, 255, "C428", {42}},
        {"127-byte image", 127, 255, "C47F", {129}},
        {"128-byte image", 128, 255, "C48180", {131}},
        {"255-byte image", 255, 255, "C481FF", {255, 3}},
        {"256-byte image", 256, 255, "C4820100", {255, 5}},
        {"smaller blocks of an open channel", 296, 100, "C4820128", {100, 100, 100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One 9000 for the INSTALL [for load] and one for each expected block.
        ScriptedHandler handler = Accepting(1 + row.blocks.size());
        // The handler's maximum data length sets the LOAD block size, as the row with 100 shows.
        handler.maxDataLength = row.blockSize;
        const bytes image = Image(row.image);
        LoadApplet(handler, image, PackageAid);
        ASSERT_EQ(handler.sent.size(), 1 + row.blocks.size());
        EXPECT_EQ(HexText(Testing::Wire(handler.sent[0])), HexText(Hex(InstallForLoad)));

        bytes joined;
        const auto loads = Loads(handler);
        for (std::size_t i = 0; i < loads.size(); ++i) {
            EXPECT_EQ(loads[i].data.size(), row.blocks[i]) << "block " << i;
            // P2 counts blocks from 0, and P1 is 80 only on the last block.
            EXPECT_EQ(loads[i].p2, i);
            EXPECT_EQ(loads[i].p1, i + 1 == loads.size() ? 0x80 : 0x00);
            joined.insert(joined.end(), loads[i].data.begin(), loads[i].data.end());
        }
        // The LOAD data joined in order must equal the C4 header followed by the image, with
        // nothing lost or repeated at the cuts.
        bytes expected = Hex(row.header);
        expected.insert(expected.end(), image.begin(), image.end());
        EXPECT_EQ(HexText(joined), HexText(expected));
    }
}

// Block numbers are one byte and wrap after 255.
TEST(LoadApplet, BlockNumbersWrap)
{
    // 400 answers are more than the 1 + 328 commands this load sends.
    ScriptedHandler handler = Accepting(400);
    handler.maxDataLength = 200;
    // 0xFFFF is the largest image accepted. An image of 0x10000 bytes is refused in
    // RefusesBeforeSendingWhatCannotBeLoaded.
    LoadApplet(handler, Image(0xFFFF), PackageAid);
    const auto loads = Loads(handler);
    ASSERT_EQ(loads.size(), 328u); // (4 + 65535) / 200, rounded up
    // Block 255 carries P2 255 and block 256 wraps to 0. The last block, number 327, carries 327 -
    // 256 = 71.
    EXPECT_EQ(loads[255].p2, 255);
    EXPECT_EQ(loads[256].p2, 0);
    EXPECT_EQ(loads.back().p2, 327 % 256);
    EXPECT_EQ(loads.back().p1, 0x80);
}

// A refusal ends the loading where it happens; what the card took stays.
TEST(LoadApplet, CardRefusalStopsTheLoading)
{
    // Both handler kinds must end the same way: a TerminalException carrying the card's status
    // word.
    for (const bool raising : {true, false}) {
        SCOPED_TRACE(raising ? "card handler" : "plain handler");
        ScriptedHandler refusedInstall;
        refusedInstall.raiseOnStatus = raising;
        refusedInstall.Answer("6985");
        EXPECT_EQ(CatchTerminal([&] { LoadApplet(refusedInstall, Image(300), PackageAid); }).StatusWord(), 0x6985);
        // Only the INSTALL was sent; no LOAD follows a refused INSTALL.
        EXPECT_EQ(refusedInstall.sent.size(), 1u);

        ScriptedHandler refusedLoad;
        refusedLoad.raiseOnStatus = raising;
        // The INSTALL and the first LOAD pass. 600 bytes plus the 4-byte header need three blocks
        // (255, 255, 94), and the second block is refused with 6A80.
        refusedLoad.Answer("9000").Answer("9000").Answer("6A80");
        const auto e = CatchTerminal([&] { LoadApplet(refusedLoad, Image(600), PackageAid); });
        EXPECT_EQ(e.code, ErrorCode::InvalidResponse);
        EXPECT_EQ(e.StatusWord(), 0x6A80);
        // The INSTALL and two LOADs went out; the third block never does.
        EXPECT_EQ(refusedLoad.sent.size(), 3u);
    }
}

// Nothing reaches the card for a package that cannot be loaded whole.
TEST(LoadApplet, RefusesBeforeSendingWhatCannotBeLoaded)
{
    ScriptedHandler handler;
    // The size, the file and the AID are each checked before the first command. The third AID has
    // a non-hex character, and the empty AID is refused too.
    EXPECT_EQ(CatchTerminal([&] { LoadApplet(handler, Image(0x10000), PackageAid); }).message,
              "CAP file is too large.");
    EXPECT_EQ(CatchTerminal([&] { LoadApplet(handler, "/nonexistent/quvcutil.cap", PackageAid); }).code,
              ErrorCode::OpenFileFailed);
    EXPECT_EQ(CatchTerminal([&] { LoadApplet(handler, Image(10), "7175X6"); }).code, ErrorCode::InvalidArgument);
    EXPECT_EQ(CatchTerminal([&] { LoadApplet(handler, Image(10), ""); }).code, ErrorCode::InvalidArgument);
    // None of the four refusals sent anything to the card.
    EXPECT_TRUE(handler.sent.empty());
}

// From the CAP file on disk to the card: the image is the file's components
// in load order.
TEST(LoadApplet, LoadsTheComponentsOfACapFile)
{
    // The CAP archive is built in memory and written to a per-process temporary path, so
    // concurrent test runs do not collide.
    const auto entries = Testing::CapEntries("quvc/util", Testing::AsciiBytes("quvcutil"));
    const std::string path = testing::TempDir() + "load-applet-util-" + std::to_string(getpid()) + ".cap";
    Testing::WriteFile(path, Testing::ZipArchive(entries));
    ScriptedHandler handler = Accepting(10);
    LoadApplet(handler, path, "717576637574696C");
    // The file is removed before the assertions, so a failing ASSERT still leaves no file behind.
    std::remove(path.c_str());

    bytes joined;
    for (const auto& load : Loads(handler))
        joined.insert(joined.end(), load.data.begin(), load.data.end());
    const auto image = Testing::CapLoadImage(entries);
    // The joined data is longer than the image because the C4 header comes first. Only its tail is
    // compared with the components in load order.
    ASSERT_GT(joined.size(), image.size());
    EXPECT_EQ(HexText(bytes(joined.end() - static_cast<std::ptrdiff_t>(image.size()), joined.end())),
              HexText(bytes(image.begin(), image.end())));
}

TEST(Install, SendsItsSixFields)
{
    ScriptedHandler handler;
    // Three AIDs, privileges, install parameters and token, each behind a one-byte length. Lc 1D =
    // 29 = 6 + 7 + 7 + 2 + 3 + 4. With empty privileges and parameters and no token, the second
    // command has Lc 17 = 23 = 6 + 7 + 7 + 1 + 1 + 1.
    handler.Expect("80E60C00 1D 05 A000000001 06 A00000000101 06 A00000000102 01 04 02 C900 03 AABBCC 00", "9000");
    handler.Expect("80E60C00 17 05 A000000001 06 A00000000101 06 A00000000102 00 00 00 00", "9000");
    Install(handler, InstallParameter::InstallAndMakeSelectable, Hex("A000000001"), Hex("A00000000101"),
            Hex("A00000000102"), Hex("04"), Hex("C900"), Hex("AABBCC"));
    Install(handler, InstallParameter::InstallAndMakeSelectable, Hex("A000000001"), Hex("A00000000101"),
            Hex("A00000000102"), {}, {}, std::nullopt);
    EXPECT_TRUE(handler.Done());

    // 256 bytes of install parameters cannot fit a one-byte length, so Install refuses with
    // InvalidArgument before sending anything.
    ScriptedHandler untouched;
    const auto e = CatchTerminal([&] {
        Install(untouched, InstallParameter::InstallAndMakeSelectable, Hex("A000000001"), Hex("A00000000101"),
                Hex("A00000000102"), Hex("04"), bytes(256, 0x00), std::nullopt);
    });
    EXPECT_EQ(e.code, ErrorCode::InvalidArgument);
    EXPECT_TRUE(untouched.sent.empty());

    // A refusal from the card reaches the caller as the exception's status word.
    ScriptedHandler refusing;
    refusing.Answer("6A88");
    EXPECT_EQ(CatchTerminal([&] {
                  Install(refusing, InstallParameter::InstallAndMakeSelectable, Hex("A000000001"),
                          Hex("A00000000101"), Hex("A00000000102"), Hex("04"), Hex("C900"), std::nullopt);
              }).StatusWord(),
              0x6A88);
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
