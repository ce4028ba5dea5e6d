// The card images per family: the registry's ATRs, blank chips as the
// configurations expect them, complete cards in the layout the
// configurations write, and the comparison of two states of a card.
#include "tests/vcard/CardImageDifferences.h"
#include "tests/vcard/CardImageParts.h"
#include "tests/vcard/FamilyImages.h"
#include "tests/vcard/FamilyLayouts.h"
#include "tests/vcard/HostTemplates.h"
#include "tests/vcard/TestHostChannel.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal::Vcard;
using namespace Dov::Ziruvorozo::Terminal::Vcard::Testing;

namespace {

// Built on the first call and then shared by every test, so all complete images made in one run
// carry certificates of the same CA.
const TestCa& Ca()
{
    static const TestCa ca = MakeTestCa();
    return ca;
}

// Walks the tree depth first and keys each file by the identifiers of its path from below the MF,
// four hexadecimal digits per level; EF CD01 inside DF CD00 becomes "CD00CD01". The MF itself gets
// no entry, and the stored pointers point into the image, which must outlive the map.
void CollectPaths(const CardFile& folder, const std::string& prefix, std::map<std::string, const CardFile*>& out)
{
    for (const auto& f : folder.children) {
        const std::string path = prefix + HexOf(Word(f.fid));
        out[path] = &f;
        // Only folders are descended into, so a leaf file ends its path.
        if (f.IsFolder())
            CollectPaths(f, path, out);
    }
}

// The ordered map keeps path sets comparable with EXPECT_EQ against a std::set or std::map.
std::map<std::string, const CardFile*> Files(const CardImage& image)
{
    std::map<std::string, const CardFile*> files;
    CollectPaths(image.mf, "", files);
    return files;
}

TEST(FamilyImages, RegistryTableHasFifteenDistinctAtrs)
{
    std::set<std::string> atrs;
    std::map<CardFamily, std::size_t> perFamily;
    for (const auto& row : RegistryAtrs()) {
        atrs.insert(row.atr);
        ++perFamily[row.family];
        // Converting to bytes and back yields the canonical upper-case form, so a table row
        // written in lower case fails here.
        EXPECT_EQ(HexOf(BytesOfHex(row.atr)), row.atr); // upper-case hexadecimal
    }
    // The per-family counts below add up to 15 (4+1+3+3+1+1+1+1), so fifteen distinct values also
    // proves that no ATR appears in two rows.
    EXPECT_EQ(atrs.size(), 15u);
    const std::map<CardFamily, std::size_t> expected = {
        {CardFamily::DovEidBase, 4},   {CardFamily::DovEid, 1},       {CardFamily::PelCorporate, 3},
        {CardFamily::DovEidHealth, 3}, {CardFamily::TavCorporate, 1}, {CardFamily::SorCorporate, 1},
        {CardFamily::DovEidGen2, 1},   {CardFamily::KestronaGen2, 1}};
    // Comparing the whole map also proves that no family outside this list has a row.
    EXPECT_EQ(perFamily, expected);
    // The front ATR of a family is the one the image factories take when no ATR is given.
    EXPECT_EQ(AtrsOf(CardFamily::DovEidHealth).front(), "3BFF1300008131FE450031B9640402ECC17394018082900054");
    EXPECT_EQ(AtrsOf(CardFamily::DovEid).front(), kGen1EidAtr);
    EXPECT_EQ(AtrsOf(CardFamily::DovEidGen2).front(), kGen2EidAtr);
}

TEST(FamilyImages, BlankChipsHoldTheAppletAndTheProvisionalFilesOnly)
{
    // Key reference to the reference of the PIN that guards it; signing with key 1 or 3 on the
    // health chip needs PIN 2. DovEidBase and the second-generation families are absent because
    // MakeBlankImage refuses them.
    const std::map<CardFamily, std::map<std::uint8_t, std::uint8_t>> guards = {
        {CardFamily::DovEid, {{1, 2}, {2, 1}}},       {CardFamily::SorCorporate, {{1, 2}, {2, 1}}},
        {CardFamily::TavCorporate, {{1, 2}, {2, 1}}}, {CardFamily::DovEidHealth, {{1, 2}, {3, 2}}},
        {CardFamily::PelCorporate, {{1, 2}, {2, 2}}}};
    for (const auto& [family, keyGuards] : guards) {
        // Every ATR of the family is tried, not only the default one.
        for (const auto& atr : AtrsOf(family)) {
            SCOPED_TRACE(FamilyName(family) + " " + atr);
            const CardImage image = MakeBlankImage(family, atr);
            EXPECT_EQ(HexOf(image.atr), atr);
            EXPECT_EQ(image.generation, 1);
            EXPECT_EQ(image.appletStatus, 1);
            EXPECT_FALSE(image.applications.empty());
            const auto files = Files(image);
            std::set<std::string> paths;
            for (const auto& entry : files)
                paths.insert(entry.first);
            // Pel is the only family listed here whose configuration does not rewrite EF.DIR, so
            // its blank chip holds EF.SN alone.
            const bool withDirectory = family != CardFamily::PelCorporate;
            const std::set<std::string> expected =
                withDirectory ? std::set<std::string>{"2F00", "D003"} : std::set<std::string>{"D003"};
            EXPECT_EQ(paths, expected);
            // The provisional EF.SN is 12 bytes: a fixed seven-byte start and 0xFF as the last
            // byte.
            const Bytes& serial = files.at("D003")->body;
            ASSERT_EQ(serial.size(), 12u);
            EXPECT_EQ(Bytes(serial.begin(), serial.begin() + 7), BytesOfHex("5A0A43524F0000"));
            EXPECT_EQ(serial.back(), 0xFF);
            if (withDirectory) {
                EXPECT_EQ(files.at("2F00")->body, BytesOfHex(ImageParts::kDirectory));
            }
            // A blank chip holds no PIN, key or security data object; only the key guards are
            // present already.
            EXPECT_TRUE(image.pins.empty() && image.privateKeys.empty() && image.publicKeys.empty() && image.sdos.empty());
            EXPECT_EQ(image.keyGuards, keyGuards);
        }
    }
    // Lower case is the same ATR; another family's ATR or family is refused.
    EXPECT_EQ(HexOf(MakeBlankImage(CardFamily::PelCorporate, "1478f7b1020031b9640401ecc173940180829000").atr),
              "1478F7B1020031B9640401ECC173940180829000");
    EXPECT_THROW(MakeBlankImage(CardFamily::PelCorporate, kGen1EidAtr), std::invalid_argument);
    // DovEidBase is not configurable, and KestronaGen2 is second generation, so both are refused.
    EXPECT_THROW(MakeBlankImage(CardFamily::DovEidBase), std::invalid_argument);
    EXPECT_THROW(MakeBlankImage(CardFamily::KestronaGen2), std::invalid_argument);
    // With no arguments the default family's blank chip is named "gen1-blank".
    EXPECT_EQ(MakeBlankImage().name, "gen1-blank");
}

// What a complete first-generation image of one family must hold, compared member by member in the
// tests below.
struct ExpectedLayout {
    CardFamily family;
    std::map<std::string, std::size_t> files; // path: size; 0 for folders and files sized to what they hold
    std::map<std::string, std::uint8_t> shortIdentifiers;
    std::set<std::uint8_t> pins;
    std::map<std::uint8_t, std::uint16_t> privateKeys; // reference: bytes of the modulus
    std::set<std::uint8_t> publicKeys;
    // How many BFFBxx security environment objects the image holds.
    std::size_t environments;
};

// gtest prints the family name instead of a byte dump when a parameter appears in a failure
// message.
void PrintTo(const ExpectedLayout& layout, std::ostream* os) { *os << FamilyName(layout.family); }

// The eID layout, also expected for DovEidBase, which takes it.
const std::map<std::string, std::size_t> kEidFiles = {
    {"2F00", 19},     {"D003", 12},     {"5032", 43}, {"5031", 40},     {"7001", 117},    {"7002", 94},
    {"7003", 59},     {"7005", 97},     {"7006", 31}, {"CD00", 0},      {"CD00CD01", 260}, {"CD00CD02", 0},
    {"CD00CD03", 260}, {"CD00CD10", 0}, {"C000", 0},  {"C000C001", 0},  {"C000C002", 0},  {"C000C006", 0}};

class CompleteImage : public ::testing::TestWithParam<ExpectedLayout> {};

TEST_P(CompleteImage, HoldsTheLayoutItsConfigurationWrites)
{
    const auto& expected = GetParam();
    // The last ATR exercises a non-default one where the family has several; for a single-ATR
    // family it is the default.
    const std::string atr = AtrsOf(expected.family).back(); // not the default one
    const CardImage image = MakeCompleteImage(expected.family, Ca(), {}, atr);
    EXPECT_EQ(HexOf(image.atr), atr);
    EXPECT_EQ(image.generation, 1);
    EXPECT_EQ(image.appletStatus, 2);

    const auto files = Files(image);
    std::map<std::string, std::size_t> sizes;
    for (const auto& [path, file] : files)
        sizes[path] = expected.files.count(path) != 0 && expected.files.at(path) == 0 ? 0 : file->body.size();
    EXPECT_EQ(sizes, expected.files);
    for (const auto& [path, file] : files) {
        const auto sfi = expected.shortIdentifiers.find(path);
        // A file not listed in shortIdentifiers must have no short identifier at all.
        EXPECT_EQ(file->sfi, sfi == expected.shortIdentifiers.end() ? 0 : sfi->second) << path;
        // The directory files are BER from end to end.
        if (path.size() == 4 && path != "D003" && !file->IsFolder()) {
            EXPECT_TRUE(ParseTlvs(file->body)) << path;
        }
    }

    std::set<std::uint8_t> pins, publicKeys;
    std::map<std::uint8_t, std::uint16_t> privateKeys;
    for (const auto& entry : image.pins)
        pins.insert(entry.first);
    for (const auto& entry : image.privateKeys)
        privateKeys[entry.first] = entry.second.keySize;
    for (const auto& entry : image.publicKeys)
        publicKeys.insert(entry.first);
    EXPECT_EQ(pins, expected.pins);
    EXPECT_EQ(privateKeys, expected.privateKeys);
    EXPECT_EQ(publicKeys, expected.publicKeys);
    std::size_t environments = 0;
    for (const auto& entry : image.sdos)
        environments += (entry.first >> 8) == 0xBFFB ? 1 : 0;
    EXPECT_EQ(environments, expected.environments);
    // Both 0C (DevUser) and 0A (DevAdmin, as EF.SKD names them) must hold the fixture channel keys
    // for that reference.
    for (std::uint8_t ref : {0x0C, 0x0A}) {
        const auto keys = image.ChannelKeysOf(ref);
        ASSERT_TRUE(keys);
        EXPECT_EQ(keys->enc, FixtureChannelKeys(1, ref).enc);
    }
    // Object 10 is SDO.DevPerso, whose values FixtureDevPersoKeys gives.
    EXPECT_EQ(image.ChannelKeysOf(0x10)->mac, FixtureDevPersoKeys().mac);
    // Serializing and parsing again must keep every part that CardImageDifferences compares.
    EXPECT_TRUE(CardImageDifferences(image, ParseCardImage(SerializeCardImage(image))).empty());
}

TEST_P(CompleteImage, KeysSignUnderTheirPinsAndMatchTheCertificates)
{
    const auto& expected = GetParam();
    const CardImage image = MakeCompleteImage(expected.family, Ca());
    const FixturePins fixture;
    // PIN reference to the fixture value that VERIFY sends for it.
    const std::map<std::uint8_t, std::string> pinValues = {
        {0x01, fixture.signature}, {0x02, fixture.identification}, {0x05, fixture.puk}};

    // Every holder certificate certifies one of the card's keys.
    std::set<Bytes> moduli;
    for (const auto& entry : image.privateKeys)
        moduli.insert(RsaParts(entry.second.key)->modulus);
    for (const auto& [path, file] : Files(image)) {
        // Only certificate files directly under C000 whose names start with C00C are checked;
        // C000C006 is left out.
        if (path.rfind("C000C", 0) != 0 || path == "C000C006")
            continue;
        // The body is a 0x03 tag byte followed by a BER length; ReadLength starts after the tag
        // and leaves pos at the first byte of the DER certificate.
        std::size_t pos = 1;
        const auto length = ReadLength(file->body, pos);
        ASSERT_TRUE(length && file->body[0] == 0x03) << path;
        const unsigned char* der = file->body.data() + pos;
        // d2i_X509 parses at most the declared length, and the unique_ptr frees the certificate on
        // every exit.
        std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &der, static_cast<long>(*length)),
                                                                 X509_free);
        ASSERT_TRUE(certificate) << path;
        const KeyHandle key(X509_get_pubkey(certificate.get()), EVP_PKEY_free);
        // Exactly one of the card's private keys must share the certificate's modulus.
        EXPECT_EQ(moduli.count(RsaParts(key)->modulus), 1u) << path;
    }

    for (const auto& [ref, key] : image.privateKeys) {
        SCOPED_TRACE("key " + HexOf({ref}));
        // A fresh card per key, so a PIN verified for one key cannot satisfy another key's check.
        VirtualCard card(image);
        // A fixed DigestInfo prefix followed by 32 bytes that each equal the key reference, so
        // each key signs a different value.
        const Bytes digestInfo = Cat(BytesOfHex("3031300D060960864801650304020105000420"), Bytes(32, ref));
        // MANAGE SECURITY ENVIRONMENT sets the key by its reference under tag 84.
        ASSERT_EQ(TxData(card, "002241A4", BytesOfHex("8001028401" + HexOf({ref}))).sw, 0x9000);
        // Before VERIFY the signature command must fail with 6982, which proves the key is
        // guarded.
        EXPECT_EQ(Exchange(card, "00880000", digestInfo).sw, 0x6982);
        const std::uint8_t guard = *image.GuardOf(ref);
        // The PIN that guards this key comes from the image's key guards, so a guard map that
        // points at the wrong PIN fails here.
        ASSERT_EQ(TxData(card, "002000" + HexOf({guard}), Ascii(pinValues.at(guard))).sw, 0x9000);
        const auto signature = Exchange(card, "00880000", digestInfo);
        ASSERT_EQ(signature.sw, 0x9000);
        // The signature length equals the modulus size in bytes, 256 for a 2048-bit key.
        EXPECT_EQ(signature.data.size(), key.keySize);
    }

    // The profile's local channel opens under SDO.DevUser.
    VirtualCard card(image);
    // The lambda hands each wrapped APDU to the card; the host opens the channel with the
    // profile's user-channel key reference, its fixture keys and the EF.SN body.
    TestHostChannel host([&card](const Bytes& apdu) { return card.Transmit(apdu); }, 1, kGen1UserChannelKey,
                         FixtureChannelKeys(1, kGen1UserChannelKey), image.FindFile("D003")->body);
    // A path select (P1 09) followed by a four-byte read succeeds only if the card accepts the
    // channel, so no configuration file is needed to open it.
    EXPECT_EQ(host.Send(0x00, 0xA4, 0x09, 0x0C, BytesOfHex("CD00CD01")).sw, 0x9000);
    EXPECT_EQ(host.Send(0x00, 0xB0, 0x00, 0x00, {}, 0x04).data, Bytes(image.FindFile("CD00CD01")->body.begin(),
                                                                        image.FindFile("CD00CD01")->body.begin() + 4));
}

// The layout shared by the Sor and Tav families.
const std::map<std::string, std::size_t> kCorporateFiles = {
    {"2F00", 19}, {"D003", 12}, {"CD00", 0}, {"CD00CD01", 260}, {"CD00CD02", 0}, {"CD00CD03", 260},
    {"C000", 0},  {"C000C001", 0}, {"C000C002", 0}};

// The health and Pel layouts expect 13 environments, the count that AddSecurityEnvironments leaves
// when it skips 0B and 0C; the others expect all 15.
INSTANTIATE_TEST_SUITE_P(
    Families, CompleteImage,
    ::testing::Values(
        ExpectedLayout{CardFamily::DovEid, kEidFiles, {}, {1, 2, 5}, {{1, 256}, {2, 256}}, {}, 15},
        ExpectedLayout{CardFamily::DovEidBase, kEidFiles, {}, {1, 2, 5}, {{1, 256}, {2, 256}}, {}, 15},
        ExpectedLayout{CardFamily::DovEidHealth,
                       {{"D003", 12}, {"2F00", 85}, {"5032", 43}, {"5031", 48}, {"7001", 39}, {"7002", 88}, {"7003", 59},
                        {"7005", 60}, {"7006", 31}, {"CD00", 0}, {"CD00CD01", 260}, {"CD00CD03", 260}, {"C000", 0},
                        {"C000C001", 3072}, {"C000C003", 3072}},
                       {{"D003", 0xE0}, {"2F00", 0xF0}, {"5032", 0x90}, {"5031", 0x88}},
                       {2},
                       {{1, 128}, {3, 256}},
                       {1, 3},
                       13},
        ExpectedLayout{CardFamily::SorCorporate, kCorporateFiles, {}, {1, 2, 5}, {{1, 256}, {2, 256}}, {}, 15},
        ExpectedLayout{CardFamily::TavCorporate, kCorporateFiles, {}, {1, 2, 5}, {{1, 256}, {2, 256}}, {}, 15},
        ExpectedLayout{CardFamily::PelCorporate,
                       {{"D003", 12}, {"CD00", 0}, {"CD00CD01", 260}, {"CD00CD02", 0}, {"CD00CD03", 260}, {"C000", 0},
                        {"C000C001", 3072}, {"C000C002", 3072}},
                       {},
                       {2},
                       {{1, 256}, {2, 256}},
                       {},
                       13}),
    [](const ::testing::TestParamInfo<ExpectedLayout>& info) {
        std::string name = FamilyName(info.param.family);
        // Test names must be alphanumeric, and only the first letter is raised to form a CamelCase
        // suffix.
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        return name;
    });

TEST(FamilyImages, SecondGenerationImagesTakeTheirFamilysAtr)
{
    for (auto family : {CardFamily::DovEidGen2, CardFamily::KestronaGen2}) {
        SCOPED_TRACE(FamilyName(family));
        const CardImage image = MakeCompleteImage(family, Ca());
        EXPECT_EQ(HexOf(image.atr), AtrsOf(family).front());
        EXPECT_EQ(image.generation, 2);
        // Second-generation images are named "complete-" followed by the family name.
        EXPECT_EQ(image.name, "complete-" + FamilyName(family));
        EXPECT_TRUE(image.ChannelKeysOf(kGen2UserChannelKey));
    }
    // The eID second-generation ATR belongs to DovEidGen2, so Kestrona refuses it.
    EXPECT_THROW(MakeCompleteImage(CardFamily::KestronaGen2, Ca(), {}, kGen2EidAtr), std::invalid_argument);
}

// A file of the MF, to be changed.
CardFile& FileOf(CardImage& image, std::uint16_t fid)
{
    // Only direct children of the MF are searched; a missing identifier throws instead of
    // returning a reference to nothing.
    for (auto& f : image.mf.children)
        if (f.fid == fid)
            return f;
    throw std::invalid_argument("no such file in the MF");
}

TEST(FamilyImages, DifferencesNameWhatChangedAndNeverAValue)
{
    CardImage base = MakeBlankImage(CardFamily::DovEid);
    // A PIN with a recognizable value, so the loop below can check that no difference line leaks
    // it.
    base.pins[0x02] = ImageParts::MakePin(0x02, "S3cretPin", 3, 6, 9, "00", {1, 2, 1});
    Layouts::AddSecurityEnvironments(base, false);
    struct Case {
        const char* what;
        std::function<void(CardImage&)> change;
        std::vector<std::string> differences;
    };
    const Case cases[] = {
        {"nothing", [](CardImage&) {}, {}},
        {"the name only", [](CardImage& i) { i.name = "other"; }, {}},
        {"a byte of a file", [](CardImage& i) { FileOf(i, 0xD003).body[3] ^= 1; }, {"file D003 changed"}},
        {"access rules of a file", [](CardImage& i) { FileOf(i, 0x2F00).accessRules = {0}; },
         {"file 2F00 changed"}},
        {"a file added and one removed",
         [](CardImage& i) {
             // The expected output shows the last MF child here to be 2F00.
             i.mf.children.pop_back();
             i.AddFile("", ImageParts::Df(0xCD00));
         },
         {"file 2F00 removed", "file CD00 added"}},
        {"a PIN value", [](CardImage& i) { i.pins[0x02].value = Ascii("Another1"); }, {"PIN 02 changed"}},
        {"a try of a PIN", [](CardImage& i) { --i.pins[0x02].remainingTries; }, {"PIN 02 changed"}},
        {"a PIN added", [](CardImage& i) { i.pins[0x05] = ImageParts::MakePin(0x05, "1234567890", 3, 10, 10, "00", {}); },
         {"PIN 05 added"}},
        {"an environment removed", [](CardImage& i) { i.sdos.erase(0xBFFB01); }, {"object BFFB01 removed"}},
        {"the applet status", [](CardImage& i) { i.appletStatus = 2; }, {"applet changed"}},
        {"a key guard", [](CardImage& i) { i.keyGuards[0x01] = 0x05; }, {"key guard 01 changed"}},
        {"the memory limit", [](CardImage& i) { i.memory = 4096; }, {"memory added"}},
        {"the ATR", [](CardImage& i) { i.atr.back() ^= 1; }, {"atr changed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes its own copy, so changes never accumulate from one case to the next.
        CardImage after = base;
        c.change(after);
        const auto differences = CardImageDifferences(base, after);
        EXPECT_EQ(differences, c.differences);
        for (const auto& line : differences)
            EXPECT_EQ(line.find("S3cret"), std::string::npos);
    }
}

} // namespace
