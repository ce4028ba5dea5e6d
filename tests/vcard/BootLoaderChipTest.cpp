// A chip before its applet exists, taken through the card manager's
// initialisation as it sends it: the boot loader's set-up, a reset into the
// new answer to reset, the four packages, the applet's installation and the
// card manager switched off; then the chip holds the blank eID applet.
#include "tests/vcard/CardImageDifferences.h"
#include "tests/vcard/ChipTesting.h"
#include "tests/vcard/HostTemplates.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal::Vcard;
using namespace Dov::Ziruvorozo::Terminal::Vcard::Testing;

namespace {

// The answer to reset before initialisation. After ConfigureChip the chip keeps reporting it until
// the next reset.
const std::string kFactoryAtr = "3BF91300008131FE454A434F503234325233A2";

// Flattens a folder tree depth-first, listing each parent before its children. Each entry is its
// FID as four hex digits after the parent's path, ending in "/" for a folder or ":" plus the body
// size for a file. Example: folder CD00 holding a 260-byte file CD01 gives "CD00/" followed by
// "CD00CD01:260". Comparing two such lists checks shape and sizes but not contents.
std::vector<std::string> Paths(const CardFile& folder, const std::string& prefix = "")
{
    std::vector<std::string> paths;
    for (const auto& f : folder.children) {
        const std::string path = prefix + HexOf({static_cast<std::uint8_t>(f.fid >> 8), static_cast<std::uint8_t>(f.fid)});
        paths.push_back(path + (f.IsFolder() ? "/" : ":" + std::to_string(f.body.size())));
        for (const auto& inner : Paths(f, path))
            paths.push_back(inner);
    }
    return paths;
}

// EXPECT rather than ASSERT, so every command in a batch is checked. The index names the one that
// failed.
void ExpectAllOk(const std::vector<Answer>& answers)
{
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i].sw, 0x9000) << "command " << i;
}

TEST(BootLoaderChip, InitialisationLeavesTheBlankEidApplet)
{
    VirtualCard card(MakeBootLoaderImage());
    EXPECT_EQ(HexOf(card.Atr()), kFactoryAtr);
    // Before the applet exists, the applet status command is refused with 6700 (kWrongLength).
    EXPECT_EQ(Tx(card, "8081000001").sw, 0x6700); // applet status 0

    ExpectAllOk(ConfigureChip(card));
    const CardImage configured = card.Snapshot();
    ASSERT_TRUE(configured.chip);
    for (const auto& key : configured.chip->cardManagerKeys)
        EXPECT_EQ(HexOf(key), kCardManagerKey);
    EXPECT_EQ(HexOf(configured.chip->coldHistorical), kEidHistoricalBytes);
    EXPECT_TRUE(configured.chip->isProtected);
    EXPECT_FALSE(configured.chip->fused);
    // The new historical bytes take effect only from the next reset.
    EXPECT_EQ(HexOf(card.Atr()), kFactoryAtr); // until the next reset

    EXPECT_EQ(HexOf(card.Reset()), kInitialisedAtr);
    // Packages are loaded and the applet installed only after the reset into the initialised
    // answer to reset.
    for (const auto& package : InitialisationPackages())
        EXPECT_EQ(LoadPackage(card, package).sw, 0x9000) << HexOf(package.aid);
    EXPECT_EQ(InstallApplet(card, BytesOfHex(kAppletPackageAid), BytesOfHex(kAppletAid), BytesOfHex(kAppletAid)).sw, 0x9000);
    EXPECT_EQ(DisableCardManager(card).sw, 0x9000);

    EXPECT_EQ(HexOf(card.Reset()), kInitialisedAtr);
    // The applet status now reads 01, which is kInstalled.
    EXPECT_EQ(Tx(card, "8081000001").data, Bytes{0x01});
    const CardImage chip = card.Snapshot();
    const CardImage blank = MakeBlankImage(CardFamily::DovEid);
    // The tree shape and file sizes must match the blank eID image; these checks do not compare
    // file contents.
    EXPECT_EQ(Paths(chip.mf), Paths(blank.mf));
    EXPECT_EQ(chip.mf.accessRules, blank.mf.accessRules);
    EXPECT_EQ(chip.keyGuards, blank.keyGuards);
    EXPECT_TRUE(chip.pins.empty() && chip.privateKeys.empty() && chip.sdos.empty());
    EXPECT_EQ(chip.applications, std::vector<Bytes>{BytesOfHex(kAppletAid)});
    EXPECT_EQ(chip.chip->packages.size(), 4u);
    EXPECT_TRUE(chip.chip->cardManagerDisabled);

    // The applet answers at once and takes its configuration's first steps.
    EXPECT_EQ(Tx(card, "00A4000C02D003").sw, 0x9000);
    // Le 0C asks for 12 bytes, the size of EF.SN in the blank image.
    EXPECT_EQ(Tx(card, "00B000000C").data, chip.FindFile("D003")->body);
    EXPECT_EQ(DeleteFile(card, "D003").sw, 0x9000);
    EXPECT_EQ(SetAppletStatus(card, 2).sw, 0x9000);
    // The card manager is gone; the applet does not know its commands.
    EXPECT_EQ(SelectCardManager(card).sw, 0x6A82);
    // 0x6D00 is kInsNotSupported, because the applet now handles this instruction.
    EXPECT_EQ(InstallForLoad(card, BytesOfHex("A00000000101")).sw, 0x6D00);
}

TEST(BootLoaderChip, ColdAndWarmAnswersToResetFollowTheirSettings)
{
    VirtualCard card(MakeBootLoaderImage());
    ExpectAllOk(ConfigureChip(card, kEidHistoricalBytes, "044B455354"));
    // This reset is warm and gives the answer to reset built from ConfigureChip's third argument.
    // The power-on on the next line is cold and gives kInitialisedAtr.
    EXPECT_EQ(HexOf(card.Reset()), "3BF41300008131FE454B455354E5");
    EXPECT_EQ(HexOf(card.PowerOn()), kInitialisedAtr);
    card.PowerOff();
    // After PowerOff, the first Reset counts as a power-on, so it gives the cold answer; the Reset
    // after it is warm again.
    EXPECT_EQ(HexOf(card.Reset()), kInitialisedAtr); // a power-on
    EXPECT_EQ(HexOf(card.Reset()), "3BF41300008131FE454B455354E5");
    EXPECT_EQ(HexOf(card.Atr()), "3BF41300008131FE454B455354E5");

    // A count alone takes the first of the bytes the chip answers with; a
    // count of 0 with an empty write leaves no historical bytes.
    ExpectAllOk({SelectRoot(card), Boot(card), Write(card, "C0030A", "04"), Write(card, "C0032D", "00"),
                 Write(card, "C0032E", "")});
    // Both answers follow from the three writes above: the count-only record and the empty record
    // with a count of 0.
    EXPECT_EQ(HexOf(card.PowerOn()), "3BF41300008131FE452249E01770");
    EXPECT_EQ(HexOf(card.Reset()), "3BF01300008131FE45E8");
}

using Stage = std::function<void(VirtualCard&)>;

// One refusal case. The stage brings a new boot-loader card to a given state, then the command
// must be answered with sw.
struct Refusal {
    const char* name;
    Stage stage;
    std::function<Answer(VirtualCard&)> command;
    std::uint16_t sw;
};

// The stages build on one another. Protected and Fused end with a reset, so the row's command runs
// in a new session.
void Fresh(VirtualCard&) {}
void Selected(VirtualCard& c) { ASSERT_EQ(SelectRoot(c).sw, 0x9000); }
void Booted(VirtualCard& c)
{
    Selected(c);
    ASSERT_EQ(Boot(c).sw, 0x9000);
}
void Protected(VirtualCard& c)
{
    Booted(c);
    ASSERT_EQ(Protect(c).sw, 0x9000);
    // The reset ends the boot session, so only a fresh root selection and Boot reopen it.
    c.Reset();
}
void Fused(VirtualCard& c)
{
    Booted(c);
    ASSERT_EQ(Protect(c).sw, 0x9000);
    ASSERT_EQ(Fuse(c).sw, 0x9000);
    c.Reset();
}

TEST(BootLoaderChip, WrongKeysAndOrderAreRefusedAndChangeNothing)
{
    const std::string otherKey = "8B5E0F3A6C17D2944AE3B1C70F69D25C";
    const std::string key = kCardManagerKey;
    // Each row names the state in which its command arrives and the status word the card must
    // answer with. None of these commands may change the image or the answer to reset.
    const std::vector<Refusal> rows = {
        {"root applet with another key", Fresh, [&](VirtualCard& c) { return SelectRoot(c, otherKey); }, 0x6984},
        {"root applet with three bytes", Fresh, [](VirtualCard& c) { return SelectRoot(c, "8B5E0F"); }, 0x6984},
        {"root applet with P2 04", Fresh, [](VirtualCard& c) { return TxData(c, "00A40404", BytesOfHex(kChipTransportKey)); }, 0x6A86},
        {"BOOT before the root applet", Fresh, Boot, 0x6985},
        {"write before the root applet", Fresh, [&](VirtualCard& c) { return Write(c, "C005B6", key); }, 0x6984},
        {"file selection on a blank chip", Fresh, [](VirtualCard& c) { return Tx(c, "00A4000C02D003"); }, 0x6A82},
        {"INSTALL before the chip runs", Booted, [](VirtualCard& c) { return InstallForLoad(c, BytesOfHex(kAppletPackageAid)); }, 0x6700},
        {"write before BOOT", Selected, [&](VirtualCard& c) { return Write(c, "C005B6", key); }, 0x6984},
        {"PROTECT before BOOT", Selected, Protect, 0x6985},
        {"FUSE before BOOT", Selected, Fuse, 0x6985},
        {"BOOT with P1 01", Selected, [](VirtualCard& c) { return Tx(c, "00F0010000"); }, 0x6A86},
        {"BOOT with data", Selected, [](VirtualCard& c) { return TxData(c, "00F00000", {0x01}); }, 0x6700},
        {"unknown instruction", Booted, [](VirtualCard& c) { return Tx(c, "00CA000000"); }, 0x6D00},
        {"write in another class", Booted, [&](VirtualCard& c) { return Write(c, "C105B6", key); }, 0x6E00},
        {"write outside the blocks", Booted, [&](VirtualCard& c) { return Write(c, "C00500", key); }, 0x6984},
        {"key of 17 bytes", Booted, [&](VirtualCard& c) { return Write(c, "C005B6", key + "00"); }, 0x6984},
        {"key past its block", Booted, [&](VirtualCard& c) { return Write(c, "C005B8", key); }, 0x6984},
        {"historical bytes past their area", Booted, [](VirtualCard& c) { return Write(c, "C0030B", std::string(32, 'A')); }, 0x6984},
        {"count of 16 historical bytes", Booted, [](VirtualCard& c) { return Write(c, "C0030A", "10"); }, 0x6A80},
        {"a record that starts with an ATR byte, not a count", Booted, [](VirtualCard& c) { return Write(c, "C0030A", "3B"); }, 0x6A80},
        {"unknown application on a running chip", Protected, [&](VirtualCard& c) { return SelectRoot(c, otherKey); }, 0x6A82},
        {"root applet of a fused chip", Fused, [](VirtualCard& c) { return SelectRoot(c); }, 0x6984},
    };
    // Each row gets its own card, so a state left over from one row cannot affect the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualCard card(MakeBootLoaderImage());
        // The stage functions return void and use ASSERT, so a failure there only returns from the
        // stage; this check then stops the row.
        ASSERT_NO_FATAL_FAILURE(row.stage(card));
        // The snapshot and answer to reset taken here are compared after the refused command. This
        // also catches changes to the reset settings, not only to the image.
        const CardImage before = card.Snapshot();
        const Bytes atr = card.Atr();
        EXPECT_EQ(row.command(card).sw, row.sw);
        EXPECT_EQ(CardImageDifferences(before, card.Snapshot()), std::vector<std::string>{});
        EXPECT_EQ(card.Reset(), atr);
    }
}

// A chip that is protected but not fused takes its set-up again (an
// initialisation tried once more); a reset ends the boot session.
TEST(BootLoaderChip, BootLoaderStaysOpenUntilFusedAndEachResetEndsItsSession)
{
    VirtualCard card(MakeBootLoaderImage());
    // The same historical bytes are given for both the cold and the warm answer to reset.
    ExpectAllOk(ConfigureChip(card, "044B455354", "044B455354"));
    card.Reset();
    EXPECT_EQ(SelectCardManager(card).data,
              BytesOfHex("6F108408A000000151000000A5049F6501FF"));
    // The chip is protected but not fused, so the whole set-up runs again and succeeds.
    ExpectAllOk(ConfigureChip(card));
    card.Reset();
    EXPECT_EQ(HexOf(card.Atr()), kInitialisedAtr);
    // On the running chip the card manager answers; it knows no write.
    EXPECT_EQ(Write(card, "C005B6", kCardManagerKey).sw, 0x6E00);
    ASSERT_EQ(SelectRoot(card).sw, 0x9000);
    // 0x6984 is kReferenceDataNotUsable: writes need a Boot within the current session.
    EXPECT_EQ(Write(card, "C005B6", kCardManagerKey).sw, 0x6984); // not booted in this session
    ExpectAllOk({Boot(card), Fuse(card)});
    EXPECT_EQ(Write(card, "C005B6", kCardManagerKey).sw, 0x6E00);
    // Once fused, the root applet is refused, and it stays refused after a power-on.
    EXPECT_EQ(SelectRoot(card).sw, 0x6984);
    card.PowerOn();
    EXPECT_EQ(SelectRoot(card).sw, 0x6984);
    EXPECT_TRUE(card.Snapshot().chip->fused);
}

} // namespace
