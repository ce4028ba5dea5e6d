// A blank chip taken through the steps of a configuration as the card
// library sends them, from the serial-number file to the applet status:
// afterwards the profile's channel opens under the device key it wrote, and
// a second run stops at the first object the card already holds.
#include "tests/vcard/CardImageDifferences.h"
#include "tests/vcard/CardImageParts.h"
#include "tests/vcard/FamilyImages.h"
#include "tests/vcard/FamilyLayouts.h"
#include "tests/vcard/HostTemplates.h"
#include "tests/vcard/TestHostChannel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal::Vcard;
using namespace Dov::Ziruvorozo::Terminal::Vcard::Testing;

namespace {

// Hex strings that several steps pass unchanged to the file and security-environment creation
// helpers.
constexpr const char* kPlainRule = "7BFFFFFFFFA600";
constexpr const char* kFolderRule = "7AFFFFFFFFAD";
constexpr const char* kSe6 = "A40980018C8301109501C0";

// A step pairs a label, which a failed assertion prints, with a command that takes the card as an
// argument. Because of this, the same list can be replayed on the same card a second time.
struct Step {
    const char* what;
    std::function<Answer(VirtualCard&)> run;
};

// The eID configuration's steps in its order, shortened to one object of
// each kind.
std::vector<Step> EidSteps(const KeyHandle& key)
{
    // The serial-number content is fixed, so the test can compare EF.SN byte for byte afterwards.
    // It also means the second run rewrites identical bytes and leaves the image equal to the
    // configured one.
    const Bytes serial = BytesOfHex("5A0A43524F000000A1B2C3FF");
    const Bytes ciaInfo = BytesOfHex(Layouts::EidDirectoryFiles().front().content);
    const Bytes identity = ImageParts::Record(0x01, {"Ana", "Tester"});
    // Profile 1's fixture channel keys. The DevUser step writes their mac and enc halves, and the
    // test later opens a channel with the same profile and keys.
    const ChannelKeyPair user = FixtureChannelKeys(1, kGen1UserChannelKey);
    // The order is binding: DF.Data must exist before EF.Identity is created under the path
    // CD00CD01, each object is created before its content is written, and the applet status comes
    // last. The lambdas capture serial, ciaInfo, identity, user and key by value, so they stay
    // valid after this function returns.
    return {
        {"delete EF.SN", [](VirtualCard& c) { return DeleteFile(c, "D003"); }},
        {"create EF.SN", [](VirtualCard& c) { return CreateFile(c, "D003", Fcp(0xD003, kTransparentEf, 12, 0, kPlainRule)); }},
        {"write EF.SN", [serial](VirtualCard& c) { return UpdateFile(c, "D003", serial); }},
        {"write EF.DIR", [](VirtualCard& c) { return UpdateFile(c, "2F00", BytesOfHex(ImageParts::kDirectory)); }},
        {"create EF.CIAInfo", [](VirtualCard& c) { return CreateFile(c, "5032", Fcp(0x5032, kTransparentEf, 43, 0, kPlainRule)); }},
        {"write EF.CIAInfo", [ciaInfo](VirtualCard& c) { return UpdateFile(c, "5032", ciaInfo); }},
        {"create DF.Data", [](VirtualCard& c) { return CreateFile(c, "CD00", Fcp(0xCD00, kDedicatedFile, 0, 0, kFolderRule)); }},
        {"create EF.Identity",
         [](VirtualCard& c) {
             return CreateFile(c, "CD00CD01", Fcp(0xCD01, kTransparentEf, 260, 0, ImageParts::kDataFileRule));
         }},
        {"write EF.Identity", [identity](VirtualCard& c) { return UpdateFile(c, "CD00CD01", identity); }},
        {"create SDO.PinCH",
         [](VirtualCard& c) { return PutData(c, PinCreation(0x02, 6, 6, "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD", {1, 2, 1})); }},
        {"write SDO.PinCH", [](VirtualCard& c) { return PutData(c, PinContent(0x02, 8, 6, Ascii("234567"))); }},
        {"create SDO.PrKCHAuth",
         [](VirtualCard& c) { return PutData(c, PrivateKeyCreation(0x01, 0, "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD", 256)); }},
        {"write SDO.PrKCHAuth",
         [key](VirtualCard& c) { return PutData(c, SdoTemplate(0xBF9001, 0x7F48, PrivateKeyComponents(key))); }},
        {"create SDO.DevUser",
         [](VirtualCard& c) { return PutData(c, DeviceKeyCreation(0x0C, Layouts::kDeviceKeyRule, 16)); }},
        {"write SDO.DevUser", [user](VirtualCard& c) { return PutData(c, DeviceKeyContent(0x0C, user.mac, user.enc)); }},
        {"create SDO.SE#6", [](VirtualCard& c) { return PutData(c, EnvironmentCreation(0x06, BytesOfHex("0102030405"))); }},
        {"write SDO.SE#6", [](VirtualCard& c) { return PutData(c, EnvironmentContent(0x06, BytesOfHex(kSe6))); }},
        {"status CONFIGURED", [](VirtualCard& c) { return SetAppletStatus(c, 2); }},
    };
}

TEST(BlankCardConfiguration, EidStepsConfigureTheChipAndASecondRunStopsAtTheFirstExistingObject)
{
    // A fresh key for each run. Its modulus is compared with the private key the card stored under
    // reference 0x01.
    const KeyHandle key = GenerateRsa(2048);
    VirtualCard card(MakeBlankImage(CardFamily::DovEid));
    const auto steps = EidSteps(key);
    // ASSERT stops at the first refused step, and `what` names that step in the failure message.
    for (const auto& step : steps)
        ASSERT_EQ(step.run(card).sw, 0x9000) << step.what;

    const CardImage configured = card.Snapshot();
    // 2 is kConfigured, the life-cycle state that the last step sets.
    EXPECT_EQ(configured.appletStatus, 2);
    EXPECT_EQ(configured.FindFile("D003")->body, BytesOfHex("5A0A43524F000000A1B2C3FF"));
    EXPECT_EQ(RsaParts(configured.privateKeys.at(0x01).key)->modulus, RsaParts(key)->modulus);
    // The private key under reference 0x01 must report guard 0x02, which is the reference the
    // PinCH steps created.
    EXPECT_EQ(*configured.GuardOf(0x01), 0x02);

    // The channel of the profile's own keys opens and reads the new file.
    TestHostChannel host([&card](const Bytes& apdu) { return card.Transmit(apdu); }, 1, kGen1UserChannelKey,
                         FixtureChannelKeys(1, kGen1UserChannelKey), configured.FindFile("D003")->body);
    // Selects the master file by its FID. The next command uses P1 09 to select EF.Identity by its
    // path from the master file.
    ASSERT_EQ(host.Send(0x00, 0xA4, 0x00, 0x0C, BytesOfHex("3F00")).sw, 0x9000);
    ASSERT_EQ(host.Send(0x00, 0xA4, 0x09, 0x0C, BytesOfHex("CD00CD01")).sw, 0x9000);
    const Bytes identity = ImageParts::Record(0x01, {"Ana", "Tester"});
    // Le is set to the record's exact size, so the read must return the whole record written by
    // the configuration.
    EXPECT_EQ(host.Send(0x00, 0xB0, 0x00, 0x00, {}, static_cast<std::uint8_t>(identity.size())).data, identity);
    // Resetting makes the replay start in a fresh session rather than inside the secure channel
    // just used.
    card.Reset();

    // Again from the start: EF.SN is deleted and made anew with the same
    // content, EF.DIR written again; the creation of EF.CIAInfo is refused.
    std::size_t step = 0;
    Answer answer;
    for (; step < steps.size(); ++step) {
        answer = steps[step].run(card);
        if (answer.sw != 0x9000)
            break;
    }
    // The steps before this one succeed again, because EF.SN is deleted and recreated and EF.DIR
    // is only overwritten. Creating EF.CIAInfo is the first step that meets a file which already
    // exists.
    EXPECT_EQ(std::string(steps[step].what), "create EF.CIAInfo");
    // 0x6A89 is kFileExists.
    EXPECT_EQ(answer.sw, 0x6A89);
    // Every replayed step wrote the same bytes as the first run, so the image must show no
    // differences from the configured snapshot.
    EXPECT_TRUE(CardImageDifferences(configured, card.Snapshot()).empty());
}

TEST(BlankCardConfiguration, ChipWithoutSerialNumberFileRefusesTheFirstStep)
{
    CardImage image = MakeBlankImage(CardFamily::DovEid);
    // This relies on EF.SN being the first child of the blank image's master file; the ASSERT on
    // the next line checks that.
    image.mf.children.erase(image.mf.children.begin()); // EF.SN
    ASSERT_EQ(image.FindFile("D003"), nullptr);
    VirtualCard card(image);
    // Only the first step runs, so the key size does not matter. 0x6A82 is kFileNotFound.
    EXPECT_EQ(EidSteps(GenerateRsa(1024)).front().run(card).sw, 0x6A82);
    // The refused delete must leave the image exactly as it was.
    EXPECT_TRUE(CardImageDifferences(image, card.Snapshot()).empty());
}

} // namespace
