// The card's side of the file commands of a blank-card configuration:
// CREATE FILE in the current folder with the control parameters kept,
// DELETE FILE of the selected file, and the refusals, which leave the card
// as it was.
#include "tests/vcard/CardImageDifferences.h"
#include "tests/vcard/CardImageParts.h"
#include "tests/vcard/FamilyImages.h"
#include "tests/vcard/HostTemplates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal::Vcard;
using namespace Dov::Ziruvorozo::Terminal::Vcard::Testing;

namespace {

// kPlainRule is passed as the access rules of ordinary elementary files and kFolderRule as those
// of folders. The creation test checks that they come back wrapped as an 8C element inside A1.
constexpr const char* kPlainRule = "7BFFFFFFFFA600";
constexpr const char* kFolderRule = "7AFFFFFFFFAD";

// A blank eID chip that a configuration has taken as far as DF.Data with
// EF.Identity (short identifier 08, that is SFI 1).
CardImage PartlyConfigured()
{
    // The blank image gets folder CD00 under the MF and, inside it, a 260-byte elementary file
    // CD01 with short identifier byte 08.
    CardImage image = MakeBlankImage(CardFamily::DovEid);
    image.AddFile("", ImageParts::Df(0xCD00));
    image.AddFile("CD00", ImageParts::Ef(0xCD01, ImageParts::kDataFileRule, {}, 260, 0x08));
    return image;
}

TEST(ConfigurationFiles, CreateFileKeepsWhatTheControlParametersSay)
{
    struct Case {
        const char* what;
        const char* path; // the parent is selected first when the path has one
        std::uint8_t type;
        std::uint16_t size;
        std::uint8_t sfi;
        const char* rules;
    };
    // Short identifier bytes hold the SFI in bits 8 to 4, so 0x88 is SFI 17, and 0 means the file
    // gets no 88 element.
    const Case cases[] = {
        {"elementary file in the MF", "5032", kTransparentEf, 43, 0, kPlainRule},
        {"elementary file with a short identifier", "5031", kTransparentEf, 48, 0x88, kPlainRule},
        {"folder in the MF", "C000", kDedicatedFile, 0, 0, kFolderRule},
        {"elementary file in a folder", "CD00CD03", kTransparentEf, 260, 0, ImageParts::kDataFileRule},
        {"empty certificate file", "CD00CD10", kTransparentEf, 4, 0, ImageParts::kCertificateRule},
        {"certificate file of 3072 bytes", "CD00CD11", kTransparentEf, 3072, 0,
         "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF7BFFFFFFFFAFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.path;
        // The file identifier is the last four hex digits of the path, so "CD00CD03" gives 0xCD03.
        const std::uint16_t fid = static_cast<std::uint16_t>(std::stoul(path.substr(path.size() - 4), nullptr, 16));
        VirtualCard card(PartlyConfigured());
        const auto before = card.Snapshot();
        ASSERT_EQ(CreateFile(card, path, Fcp(fid, c.type, c.size, c.sfi, c.rules)).sw, 0x9000);
        // The new file must be the only difference from the image before CREATE FILE.
        EXPECT_EQ(CardImageDifferences(before, card.Snapshot()), std::vector<std::string>{"file " + path + " added"});

        const auto selected = SelectPath(card, path);
        ASSERT_EQ(selected.sw, 0x9000);
        // The SELECT answer is the control parameter template as a single element, and its value
        // is parsed again to reach the inner elements.
        const auto fcp = ParseTlvs(selected.data);
        ASSERT_TRUE(fcp && fcp->size() == 1);
        const auto elements = *ParseTlvs((*fcp)[0].value);
        EXPECT_EQ(FindTlv(elements, 0x82)->value, Bytes{c.type});
        EXPECT_EQ(FindTlv(elements, 0x83)->value, Word(fid));
        EXPECT_EQ(FindTlv(elements, 0xA1)->value, EncodeTlv(0x8C, BytesOfHex(c.rules)));
        // The size is checked only for elementary files. Folders are created with size 0 and are
        // not checked for an 80 element.
        if (c.type == kTransparentEf) {
            EXPECT_EQ(FindTlv(elements, 0x80)->value, Word(c.size));
        }
        if (c.sfi != 0) {
            EXPECT_EQ(FindTlv(elements, 0x88)->value, Bytes{c.sfi});
        } else {
            EXPECT_EQ(FindTlv(elements, 0x88), nullptr);
        }
    }
}

TEST(ConfigurationFiles, RefusedCreationLeavesTheCardAsItWas)
{
    struct Case {
        const char* what;
        const char* folder; // selected before CREATE FILE; "" the MF
        Bytes data;
        std::uint16_t sw;
        const char* header = "00E00000";
    };
    const std::string rule = kPlainRule;
    // The refused cases cover identifiers already in use, including 08, the short identifier of
    // EF.Identity in CD00. 0x1E is refused because its low three bits are not zero. A size of
    // 0x8000 is refused with 6A84.
    const Case cases[] = {
        {"identifier in use", "", Fcp(0xD003, kTransparentEf, 12, 0, rule), 0x6A89},
        {"identifier of the MF", "", Fcp(0x3F00, kDedicatedFile, 0, 0, kFolderRule), 0x6A89},
        {"identifier of the folder itself", "CD00", Fcp(0xCD00, kTransparentEf, 10, 0, rule), 0x6A89},
        {"short identifier in use in the folder", "CD00", Fcp(0xCD05, kTransparentEf, 10, 0x08, rule), 0x6A89},
        {"reserved identifier 3FFF", "", Fcp(0x3FFF, kTransparentEf, 10, 0, rule), 0x6A80},
        {"reserved identifier FFFF", "", Fcp(0xFFFF, kTransparentEf, 10, 0, rule), 0x6A80},
        {"file type the applet does not make", "", Fcp(0x5033, 0x02, 10, 0, rule), 0x6A80},
        {"short identifier outside bits 8 to 4", "", Fcp(0x5033, kTransparentEf, 10, 0x1E, rule), 0x6A80},
        {"elementary file without a size", "", BytesOfHex("620F" "820101" "83025033" "A1068C047BFFFFFF"), 0x6A80},
        {"size as one byte", "", BytesOfHex("6212" "80010A" "820101" "83025033" "A1068C047BFFFFFF"), 0x6A80},
        {"identifier of one byte", "", BytesOfHex("6212" "8002000A" "820101" "830150" "A1068C047BFFFFFF"), 0x6A80},
        {"more than the file system offsets reach", "", Fcp(0x5033, kTransparentEf, 0x8000, 0, rule), 0x6A84},
        {"not a control parameter template", "", BytesOfHex("6F03820101"), 0x6A80},
        {"template cut short", "", BytesOfHex("6215820101"), 0x6A80},
        {"parameters P1 P2 not 0000", "", Fcp(0x5033, kTransparentEf, 10, 0, rule), 0x6A86, "00E00100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualCard card(PartlyConfigured());
        const auto before = card.Snapshot();
        // An empty folder selects the MF by identifier 3F00 with P2 0C. Otherwise the folder's
        // path is selected.
        if (std::string(c.folder).empty())
            ASSERT_EQ(Tx(card, "00A4000C023F00").sw, 0x9000);
        else
            ASSERT_EQ(SelectPath(card, c.folder).sw, 0x9000);
        // Each case uses the default header 00E00000 unless it gives its own.
        EXPECT_EQ(TxData(card, c.header, c.data).sw, c.sw);
        const auto changes = CardImageDifferences(before, card.Snapshot());
        // On failure, Joined prints the listed changes.
        EXPECT_TRUE(changes.empty()) << Joined(changes);
    }
}

TEST(ConfigurationFiles, CardMemoryBoundsWhatCanBeCreated)
{
    CardImage image = PartlyConfigured();
    // The memory limit is set to the bytes the files already use plus 300, leaving exactly 300
    // bytes free.
    image.memory = image.FileBytes() + 300;
    VirtualCard card(image);
    const auto before = card.Snapshot();
    // A 301-byte file is one byte too many and is refused with 6A84, without changing the image.
    EXPECT_EQ(CreateFile(card, "CD00CD02", Fcp(0xCD02, kTransparentEf, 301, 0, kPlainRule)).sw, 0x6A84);
    EXPECT_TRUE(CardImageDifferences(before, card.Snapshot()).empty());
    EXPECT_EQ(CreateFile(card, "CD00CD02", Fcp(0xCD02, kTransparentEf, 300, 0, kPlainRule)).sw, 0x9000);
    // A folder takes no body; the next byte does not fit.
    EXPECT_EQ(CreateFile(card, "C000", Fcp(0xC000, kDedicatedFile, 0, 0, kFolderRule)).sw, 0x9000);
    // With all 300 free bytes used by CD02, even a one-byte file gets 6A84.
    EXPECT_EQ(CreateFile(card, "C000C001", Fcp(0xC001, kTransparentEf, 1, 0, kPlainRule)).sw, 0x6A84);
    // The limit travels with the image.
    EXPECT_EQ(ParseCardImage(SerializeCardImage(card.Snapshot())).memory, image.memory);
}

TEST(ConfigurationFiles, DeleteFileRemovesTheSelectedFile)
{
    struct Case {
        const char* what;
        const char* path; // selected with P2 04, then DELETE FILE without data
        std::uint16_t sw;
        std::vector<std::string> changes;
    };
    // Deleting a folder removes its files as well. A missing file fails at the selection with 6A82
    // and changes nothing.
    const Case cases[] = {
        {"elementary file of the MF", "D003", 0x9000, {"file D003 removed"}},
        {"folder with its files", "CD00", 0x9000, {"file CD00 removed", "file CD00CD01 removed"}},
        {"file inside a folder", "CD00CD01", 0x9000, {"file CD00CD01 removed"}},
        {"missing file: the selection fails", "C000", 0x6A82, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualCard card(PartlyConfigured());
        const auto before = card.Snapshot();
        EXPECT_EQ(DeleteFile(card, c.path).sw, c.sw);
        EXPECT_EQ(CardImageDifferences(before, card.Snapshot()), c.changes);
        // Each deleted path can no longer be selected. C000 never existed in the first place.
        EXPECT_EQ(SelectPath(card, c.path).sw, 0x6A82);
    }

    VirtualCard card(PartlyConfigured());
    const auto before = card.Snapshot();
    ASSERT_EQ(Tx(card, "00A4000C023F00").sw, 0x9000);
    EXPECT_EQ(Tx(card, "00E4000000").sw, 0x6985); // the MF stays
    // DELETE FILE that names a file in its data, D009 here, is refused with 6A82.
    EXPECT_EQ(TxData(card, "00E40000", BytesOfHex("D009")).sw, 0x6A82);
    EXPECT_TRUE(CardImageDifferences(before, card.Snapshot()).empty());
}

TEST(ConfigurationFiles, DeletedFileIsCreatedAgainInItsFolder)
{
    // After DELETE FILE the folder of the deleted file is current, so a
    // CREATE FILE that follows lands there: EF.Identity made anew.
    VirtualCard card(PartlyConfigured());
    ASSERT_EQ(SelectPath(card, "CD00CD01").sw, 0x9000);
    // No SELECT comes between DELETE FILE and CREATE FILE, so the new file's place depends only on
    // the current folder after the delete.
    ASSERT_EQ(Tx(card, "00E4000000").sw, 0x9000);
    ASSERT_EQ(TxData(card, "00E00000", Fcp(0xCD01, kTransparentEf, 100, 0, kPlainRule)).sw, 0x9000);
    const auto image = card.Snapshot();
    ASSERT_NE(image.FindFile("CD00CD01"), nullptr);
    EXPECT_EQ(image.FindFile("CD00CD01")->body.size(), 100u);
    // Nothing named CD01 appears directly under the MF.
    EXPECT_EQ(image.FindFile("CD01"), nullptr);
}

TEST(ConfigurationFiles, HealthCardRewritesItsDirectoryUnderShortIdentifiers)
{
    // The health configuration deletes and recreates EF.SN and EF.DIR with
    // short identifiers E0 and F0 (SFI 28 and 30 in bits 8 to 4).
    VirtualCard card(MakeBlankImage(CardFamily::DovEidHealth));
    const Bytes serial = BytesOfHex("5A0A43524F000012345678FF");
    // Both bodies fill their files exactly: 12 bytes for EF.SN and 85 (0x55) for EF.DIR, matching
    // the lengths the READ BINARY commands below ask for.
    const Bytes directory(85, 0x61);
    ASSERT_EQ(DeleteFile(card, "D003").sw, 0x9000);
    ASSERT_EQ(CreateFile(card, "D003", Fcp(0xD003, kTransparentEf, 12, 0xE0, kPlainRule)).sw, 0x9000);
    ASSERT_EQ(UpdateFile(card, "D003", serial).sw, 0x9000);
    ASSERT_EQ(DeleteFile(card, "2F00").sw, 0x9000);
    ASSERT_EQ(CreateFile(card, "2F00", Fcp(0x2F00, kTransparentEf, 85, 0xF0, kPlainRule)).sw, 0x9000);
    ASSERT_EQ(UpdateFile(card, "2F00", directory).sw, 0x9000);

    // READ BINARY with bit 8 of P1 set addresses a short EF by the low five bits of P1 within the
    // current folder, so the MF is selected first.
    ASSERT_EQ(Tx(card, "00A4000C023F00").sw, 0x9000);
    EXPECT_EQ(Tx(card, "00B09C000C").data, serial);   // READ BINARY, short EF 28
    EXPECT_EQ(Tx(card, "00B09E0055").data, directory); // short EF 30
    EXPECT_EQ(Tx(card, "00B0870000").sw, 0x6A82);      // no short EF 7
}

} // namespace
