// The chip's card manager once the chip runs: the packages come with
// INSTALL [for load] and LOAD as the card manager's loading cuts them, the
// applet with INSTALL [for install and make selectable], and STORE DATA
// switches the card manager off. Commands in the wrong order or with wrong
// data are refused as a card refuses them, and change nothing.
#include "tests/vcard/CardImageDifferences.h"
#include "tests/vcard/ChipTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal::Vcard;
using namespace Dov::Ziruvorozo::Terminal::Vcard::Testing;

namespace {

// A chip whose system runs (protected, then reset), nothing loaded yet.
CardImage RunningChip()
{
    // Each call builds a fresh image, so no two tests or table rows share chip state. Only the
    // protection flag is changed on the boot-loader image.
    CardImage image = MakeBootLoaderImage();
    image.chip->isProtected = true;
    return image;
}

const std::vector<TestPackage>& Packages()
{
    // Built once on first use and shared by all tests. Sdo, Files and Ias index into it, so they
    // rely on the order InitialisationPackages returns.
    static const std::vector<TestPackage> packages = InitialisationPackages();
    return packages;
}

const TestPackage& Sdo() { return Packages()[0]; }
const TestPackage& Files() { return Packages()[1]; }
// Index 3 is the last package, the one that declares the applet. Index 2 has no accessor and is
// used as Packages()[2] where needed.
const TestPackage& Ias() { return Packages()[3]; }

void LoadAll(VirtualCard& card)
{
    // A failed ASSERT here returns only from LoadAll. Callers therefore wrap it in
    // ASSERT_NO_FATAL_FAILURE, as the refusal loop does for each row's before step.
    for (const auto& package : Packages())
        ASSERT_EQ(LoadPackage(card, package).sw, 0x9000) << HexOf(package.aid);
}

void Installed(VirtualCard& card)
{
    LoadAll(card);
    // The module and the instance are both named by kAppletAid, with default privileges and
    // parameters. This is the state the second-install and STORE DATA rows start from.
    ASSERT_EQ(InstallApplet(card, Ias().aid, BytesOfHex(kAppletAid), BytesOfHex(kAppletAid)).sw, 0x9000);
}

// Sends INSTALL with header 80E60C00 and the caller's raw bytes, so a row can send data that
// InstallApplet would not build.
Answer InstallData(VirtualCard& card, const std::string& hex) { return TxData(card, "80E60C00", BytesOfHex(hex)); }

// One refused command. before brings a fresh card to the state the command needs, command sends
// it, and sw is the only status word accepted. The name labels the trace and also picks out the
// one row allowed to change the image.
struct Refusal {
    const char* name;
    std::function<void(VirtualCard&)> before;
    std::function<Answer(VirtualCard&)> command;
    std::uint16_t sw;
};

TEST(CardManager, RefusalsInWrongOrderOrWithWrongDataChangeNothing)
{
    const Bytes sdoBlock = LoadFileDataBlock(LoadFileImage(Sdo()));
    // The first 100 bytes of the SDO load file data block are used as a LOAD body by rows that are
    // refused for their header alone.
    const Bytes piece(sdoBlock.begin(), sdoBlock.begin() + 100);
    const Bytes module = BytesOfHex(kAppletAid);
    auto nothing = [](VirtualCard&) {};
    // These set-ups leave a load of the SDO package begun, or the SDO package fully loaded, before
    // the refused command is sent.
    auto installingSdo = [](VirtualCard& c) { ASSERT_EQ(InstallForLoad(c, Sdo().aid).sw, 0x9000); };
    auto loadedSdo = [](VirtualCard& c) { ASSERT_EQ(LoadPackage(c, Sdo()).sw, 0x9000); };
    const std::vector<Refusal> rows = {
        {"LOAD without INSTALL [for load]", nothing, [&](VirtualCard& c) { return LoadBlocks(c, sdoBlock); }, 0x6985},
        {"INSTALL [for load] into another domain", nothing,
         [](VirtualCard& c) { return TxData(c, "80E60200", BytesOfHex("0D7175766373646F73797374656D08A000000151000001000000")); }, 0x6A88},
        {"INSTALL [for load] of a four-byte AID", nothing, [](VirtualCard& c) { return InstallForLoad(c, BytesOfHex("71757663")); }, 0x6A80},
        {"INSTALL [for load] with a field past the end", nothing,
         [](VirtualCard& c) { return TxData(c, "80E60200", BytesOfHex("0D7175766373646F73797374656D08A0000001510000")); }, 0x6A80},
        {"INSTALL [for load] of a loaded package", loadedSdo, [](VirtualCard& c) { return InstallForLoad(c, Sdo().aid); }, 0x6A80},
        {"INSTALL with P1 04", nothing, [](VirtualCard& c) { return TxData(c, "80E60400", BytesOfHex("00")); }, 0x6A86},
        {"INSTALL with P2 01", nothing, [](VirtualCard& c) { return TxData(c, "80E60201", BytesOfHex("00")); }, 0x6A86},
        {"first LOAD numbered 1", installingSdo, [&](VirtualCard& c) { return TxData(c, "80E88001", piece); }, 0x6A86},
        {"LOAD with P1 01", installingSdo, [&](VirtualCard& c) { return TxData(c, "80E80100", piece); }, 0x6A86},
        {"load file of another package", installingSdo,
         [](VirtualCard& c) { return LoadBlocks(c, LoadFileDataBlock(LoadFileImage(Packages()[2]))); }, 0x6A80},
        {"load file without C4", installingSdo, [](VirtualCard& c) { return LoadBlocks(c, LoadFileImage(Sdo())); }, 0x6A80},
        {"package before one it imports", nothing, [](VirtualCard& c) { return LoadPackage(c, Files()); }, 0x6A88},
        {"package importing itself", nothing,
         [](VirtualCard& c) { return LoadPackage(c, {Sdo().aid, {Sdo().aid}, {}, 10}); }, 0x6A88},
        {"install before its package is loaded", nothing,
         [&](VirtualCard& c) { return InstallApplet(c, Ias().aid, module, module); }, 0x6A88},
        {"install of a module the package does not declare", LoadAll,
         [](VirtualCard& c) { return InstallApplet(c, Ias().aid, BytesOfHex("A000000501696173656364"), BytesOfHex(kAppletAid)); }, 0x6A88},
        {"install of another package's applet", nothing,
         [&](VirtualCard& c) {
             // This row loads its own package inside command, after the snapshot. That is why the
             // loop exempts it from the no-change check.
             EXPECT_EQ(LoadPackage(c, {BytesOfHex("A0000005017175"), {}, {module}, 10}).sw, 0x9000);
             return InstallApplet(c, BytesOfHex("A0000005017175"), module, module);
         },
         0x6A80},
        {"install parameters without C9", LoadAll,
         [&](VirtualCard& c) { return InstallApplet(c, Ias().aid, module, module, {0x04}, {0xEF, 0x00}); }, 0x6A80},
        {"install parameters that are no TLV", LoadAll,
         [&](VirtualCard& c) { return InstallApplet(c, Ias().aid, module, module, {0x04}, {0xC9, 0x05}); }, 0x6A80},
        {"two privilege bytes", LoadAll,
         [&](VirtualCard& c) { return InstallApplet(c, Ias().aid, module, module, {0x04, 0x00}); }, 0x6A80},
        {"instance AID of four bytes", LoadAll,
         [&](VirtualCard& c) { return InstallApplet(c, Ias().aid, module, BytesOfHex("A0000005")); }, 0x6A80},
        {"install token", LoadAll,
         [](VirtualCard& c) {
             // The install data is written out as length-prefixed hex pieces, so the command can
             // end with the non-empty install token field that the row's name refers to.
             return InstallData(c, "09717576696173656363" "0FA0000005016961736563632E617070" "0FA0000005016961736563632E617070"
                                   "0104" "02C900" "0101");
         },
         0x6A80},
        {"second install", Installed,
         [&](VirtualCard& c) { return InstallApplet(c, Ias().aid, module, BytesOfHex("A000000501696173656302")); }, 0x6985},
        {"STORE DATA before the applet", LoadAll, DisableCardManager, 0x6985},
        {"STORE DATA of another data group", Installed,
         [](VirtualCard& c) { return TxData(c, "80E28000", BytesOfHex("007104DF3301FF")); }, 0x6A88},
        {"STORE DATA switching the card manager on", Installed,
         [](VirtualCard& c) { return TxData(c, "80E28000", BytesOfHex("007004DF330100")); }, 0x6A80},
        {"STORE DATA with a group longer than its data", Installed,
         [](VirtualCard& c) { return TxData(c, "80E28000", BytesOfHex("007005DF3301FF")); }, 0x6A80},
        {"STORE DATA as the first of several blocks", Installed,
         [](VirtualCard& c) { return TxData(c, "80E20000", BytesOfHex("007004DF3301FF")); }, 0x6A86},
        {"STORE DATA of a data group too short for its length", Installed,
         [](VirtualCard& c) { return TxData(c, "80E28000", BytesOfHex("399482FE0250CB")); }, 0x6A80},
        {"file selection on the card manager", nothing, [](VirtualCard& c) { return Tx(c, "00A4000C02D003"); }, 0x6A82},
    };
    // A new VirtualCard per row keeps any partial load or selection from one refusal out of the
    // next row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualCard card(RunningChip());
        // A failed ASSERT inside a before lambda only returns from the lambda. This wrapper stops
        // the row there instead of sending the command to a card in the wrong state.
        ASSERT_NO_FATAL_FAILURE(row.before(card));
        // The snapshot is taken after set-up, so the comparison sees only what the refused command
        // itself did.
        const CardImage before = card.Snapshot();
        EXPECT_EQ(row.command(card).sw, row.sw);
        const auto differences = CardImageDifferences(before, card.Snapshot());
        // A row that loads a package first keeps that package only.
        if (std::string(row.name) != "install of another package's applet") {
            // Any difference is reported as text from CardImageDifferences, and an empty list is
            // the only pass.
            EXPECT_EQ(differences, std::vector<std::string>{});
        }
    }
}

// Load file data blocks of sizes around the block size and the BER length
// forms, cut as the card manager cuts them; with small blocks the block
// number runs past 255 and starts again at 0.
TEST(CardManager, LoadTakesTheDataBlockInTheBlocksOfTheCardManager)
{
    // The utility package with code size 0 gives the smallest load file image. Each case then sets
    // codeSize so the whole image reaches the wanted size.
    TestPackage package{BytesOfHex("717576637574696C"), {FrameworkPackage()}, {}, 0};
    const std::size_t bare = LoadFileImage(package).size();
    struct Size {
        std::size_t image;
        std::size_t blockSize;
        const char* length; // the BER length after C4
    };
    // The cases straddle the length forms and the 255-byte blocks. Block size is image + 1 tag
    // byte + length bytes: 127 → 129, 256 → 260, 506 → 510 (exactly two blocks), 507 → 511 (a
    // third block of one byte). At 16-byte blocks, 4800 gives 4804 bytes in 301 blocks, so the
    // block number wraps past 255.
    const std::vector<Size> sizes = {{127, 255, "7F"}, {128, 255, "8180"},  {255, 255, "81FF"},
                                     {256, 255, "820100"}, {296, 255, "820128"}, {506, 255, "8201FA"},
                                     {507, 255, "8201FB"}, {4800, 16, "8212C0"}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.image);
        package.codeSize = size.image - bare;
        const Bytes block = LoadFileDataBlock(LoadFileImage(package));
        // The bytes right after C4 must be the expected BER length; the hex has two characters per
        // byte. A wrong target size therefore fails here, before anything is loaded.
        ASSERT_EQ(HexOf(Bytes(block.begin() + 1, block.begin() + 1 + std::string(size.length).size() / 2)), size.length);
        VirtualCard card(RunningChip());
        ASSERT_EQ(InstallForLoad(card, package.aid).sw, 0x9000);
        // The third argument is the block size LoadBlocks cuts the data into.
        EXPECT_EQ(LoadBlocks(card, block, size.blockSize).sw, 0x9000);
        const CardImage after = card.Snapshot();
        // Exactly one package, with this AID, shows that the last block completed the load and the
        // card recorded it.
        ASSERT_EQ(after.chip->packages.size(), 1u);
        EXPECT_EQ(after.chip->packages[0].aid, package.aid);
    }
}

TEST(CardManager, AnyOtherCommandOrAResetEndsALoad)
{
    const Bytes block = LoadFileDataBlock(LoadFileImage(Files()));
    // More than 510 bytes means the load is still open after the two 255-byte pieces, so the
    // second piece is never the last.
    ASSERT_GT(block.size(), 510u);
    const Bytes first(block.begin(), block.begin() + 255);
    const Bytes second(block.begin() + 255, block.begin() + 510);
    VirtualCard card(RunningChip());
    ASSERT_EQ(LoadPackage(card, Sdo()).sw, 0x9000);

    ASSERT_EQ(InstallForLoad(card, Files().aid).sw, 0x9000);
    // P2 carries the block number, so this is block 0. The table row "first LOAD numbered 1" shows
    // that a load must start at 0.
    ASSERT_EQ(TxData(card, "80E80000", first).sw, 0x9000);
    ASSERT_EQ(Tx(card, "FFCA000000").sw, 0x9000); // the reader's, not the card's
    // Between the two pieces, the card sees the SELECT of the card manager. The next piece, block
    // 1, is then refused with 6985.
    ASSERT_EQ(SelectCardManager(card).sw, 0x9000);
    EXPECT_EQ(TxData(card, "80E80001", second).sw, 0x6985);

    ASSERT_EQ(InstallForLoad(card, Files().aid).sw, 0x9000);
    ASSERT_EQ(TxData(card, "80E80000", first).sw, 0x9000);
    // A reset between the pieces ends the load the same way.
    card.Reset();
    EXPECT_EQ(TxData(card, "80E80001", second).sw, 0x6985);

    // Begun again, the load completes.
    ASSERT_EQ(InstallForLoad(card, Files().aid).sw, 0x9000);
    ASSERT_EQ(TxData(card, "80E80000", first).sw, 0x9000);
    // A LOAD with no data is refused with 6A86 and also drops the load begun just before. Block 1
    // is then refused again.
    ASSERT_EQ(Tx(card, "80E80000").sw, 0x6A86); // a LOAD out of place ends it too
    EXPECT_EQ(TxData(card, "80E80001", second).sw, 0x6985);
    // After all the interruptions, a whole load from the start still succeeds. The two packages
    // counted are SDO and Files, with no half-loaded package left over.
    EXPECT_EQ(LoadPackage(card, Files()).sw, 0x9000);
    EXPECT_EQ(card.Snapshot().chip->packages.size(), 2u);
}

// The card selects the applet at start when its privileges make it the
// default application or when the card manager is gone; else the card
// manager, which hands over to the applet's instance by SELECT.
TEST(CardManager, SelectionAtStartFollowsThePrivilegesAndTheCardManager)
{
    const Bytes module = BytesOfHex(kAppletAid);
    // With privileges 04 the applet is expected to be selected after a reset. With 00, the card
    // manager stays selected until it is switched off.
    for (const Bytes& privileges : {Bytes{0x04}, Bytes{0x00}}) {
        SCOPED_TRACE(HexOf(privileges));
        VirtualCard card(RunningChip());
        ASSERT_NO_FATAL_FAILURE(LoadAll(card));
        ASSERT_EQ(InstallApplet(card, Ias().aid, module, module, privileges).sw, 0x9000);
        // The probe 8081000001 shows who is selected: the applet answers with data 01, the card
        // manager with 6700.
        EXPECT_EQ(Tx(card, "8081000001").sw, 0x6700); // the card manager stays selected
        card.Reset();
        const bool byDefault = privileges[0] == 0x04;
        EXPECT_EQ(Tx(card, "8081000001").sw, byDefault ? 0x9000 : 0x6700);
        ASSERT_EQ(SelectCardManager(card).sw, 0x9000);
        EXPECT_EQ(Tx(card, "8081000001").sw, 0x6700);
        // A SELECT by AID with P2 0C hands over from the card manager to the applet's instance.
        ASSERT_EQ(TxData(card, "00A4040C", module).sw, 0x9000);
        EXPECT_EQ(Tx(card, "8081000001").data, Bytes{0x01});
        ASSERT_EQ(SelectCardManager(card).sw, 0x9000);
        // STORE DATA goes to the card manager, so it is selected again first.
        ASSERT_EQ(DisableCardManager(card).sw, 0x9000);
        EXPECT_EQ(Tx(card, "8081000001").sw, 0x6700); // nothing selected until a reset
        // Once switched off, the card manager can no longer be selected and answers 6A82.
        EXPECT_EQ(SelectCardManager(card).sw, 0x6A82);
        card.Reset();
        // After the reset the applet is selected with either privilege byte, because the card
        // manager is gone.
        EXPECT_EQ(Tx(card, "8081000001").data, Bytes{0x01});
    }
}

// A chip saved half-way (as vcard --save writes it) carries its packages
// on; the image format keeps every part of the chip.
TEST(CardManager, SavedChipGoesOnWhereItStopped)
{
    // Unlike RunningChip, this test configures the boot-loader image by command, as the card
    // manager does, so the saved image carries the configured keys and historical bytes.
    VirtualCard card(MakeBootLoaderImage());
    for (const auto& answer : ConfigureChip(card))
        ASSERT_EQ(answer.sw, 0x9000);
    // The reset after PROTECT makes the chip run the system that accepts the loads.
    card.Reset();
    ASSERT_EQ(LoadPackage(card, Packages()[0]).sw, 0x9000);
    ASSERT_EQ(LoadPackage(card, Packages()[1]).sw, 0x9000);
    // The image is saved after two of the four packages. Serialising the parsed text must give the
    // same text, so nothing is lost in the round trip.
    const std::string saved = SerializeCardImage(card.Snapshot());
    EXPECT_EQ(SerializeCardImage(ParseCardImage(saved)), saved);

    VirtualCard again(ParseCardImage(saved));
    // The initialised ATR shows that the historical bytes written during configuration survived
    // the save.
    EXPECT_EQ(HexOf(again.Atr()), kInitialisedAtr);
    EXPECT_EQ(LoadPackage(again, Packages()[2]).sw, 0x9000);
    EXPECT_EQ(LoadPackage(again, Packages()[3]).sw, 0x9000);
    EXPECT_EQ(InstallApplet(again, Ias().aid, BytesOfHex(kAppletAid), BytesOfHex(kAppletAid)).sw, 0x9000);
    EXPECT_EQ(DisableCardManager(again).sw, 0x9000);
    const std::string finished = SerializeCardImage(again.Snapshot());
    EXPECT_EQ(SerializeCardImage(ParseCardImage(finished)), finished);
    // The instance AID is kept through a second save and parse of the finished chip.
    EXPECT_EQ(ParseCardImage(finished).chip->instance, BytesOfHex(kAppletAid));

    // Chip objects that lack the fields the parser needs must throw std::runtime_error rather than
    // yield an image.
    EXPECT_THROW(ParseCardImage(R"({"atr": "3B00", "chip": {}})"), std::runtime_error);
    EXPECT_THROW(ParseCardImage(R"({"atr": "3B00", "chip": {"transportKey": "01", "coldHistoricalBytes": "0F"}})"),
                 std::runtime_error);
}

} // namespace
