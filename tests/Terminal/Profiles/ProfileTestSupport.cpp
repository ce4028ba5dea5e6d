/*
 * Helpers for the profile tests: they build card images, connect a profile to a virtual card
 * through the registry, and read or check every object of a card. Images are built once per
 * program in function-local statics, and each family copy differs only in its ATR. ReadWholeCard
 * and ExpectWholeCardRead reach the card's objects only through Card::Get, so a second pass can be
 * checked against the object cache. LeastReadApdus works out, from the image alone, how many APDUs
 * that first pass needs, and ExpectedCertificatesVersion recomputes the certificate change marker
 * from the file bodies.
 */
#include "tests/Terminal/Profiles/ProfileTestSupport.h"

#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/AppletVersion.h"
#include "Terminal/Card/CardManager.h"
#include "Terminal/Card/CertificatesVersion.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SmartObjectCollection.h"
#include "Terminal/Profiles/ProfileActions.h"
#include "tests/vcard/FamilyImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace Dov::Ziruvorozo::Terminal::Testing {

namespace {

// PIN references as hex text, parsed with base 16 wherever a byte is needed, so "05" becomes 5.
const char* const PinReferences[] = {"01", "02", "03", "05"};

// Key references reach Card::Get as their hex text, the same form the PIN references take.
std::string RefText(std::uint8_t ref)
{
    return Vcard::HexOf({ref});
}

// A linear scan of ProfileActions::CertificatePaths; an exact string match is required.
bool IsCertificatePath(const std::string& path)
{
    for (const char* certificate : ProfileActions::CertificatePaths)
        if (path == certificate)
            return true;
    return false;
}

// Files ReadWholeCard reads by themselves rather than through the records.
std::vector<std::string> OtherFiles(const Vcard::CardImage& image)
{
    // These four files are read through their record objects, and the certificate files through
    // the collection, so both are left out here to avoid reading any file twice.
    const std::set<std::string> records{ProfileActions::SerialNumberPath, ProfileActions::IdentityPath,
                                        ProfileActions::PicturePath, ProfileActions::CardInfoPath};
    std::vector<std::string> paths;
    for (const auto& path : ElementaryFiles(image))
        if (records.count(path) == 0 && !IsCertificatePath(path))
            paths.push_back(path);
    return paths;
}

// A missing path throws std::invalid_argument instead of giving an empty body, so a wrong path
// fails the test loudly.
bytes BodyOf(const Vcard::CardImage& image, const std::string& path)
{
    const auto* file = image.FindFile(path);
    if (file == nullptr)
        throw std::invalid_argument("no file " + path);
    return bytes(file->body.begin(), file->body.end());
}

// A parsed record keeps its encoded content; the file holds it padded with zeros.
void ExpectRecordOf(const bytes& record, const bytes& body, const std::string& path)
{
    // The ASSERTs return early from this helper only, so a failed size check skips the byte
    // comparisons below. Example: a 5-byte record in an 8-byte body must equal bytes 0..4, and
    // bytes 5..7 must be zero.
    ASSERT_FALSE(record.empty()) << path;
    ASSERT_LE(record.size(), body.size()) << path;
    EXPECT_TRUE(std::equal(record.begin(), record.end(), body.begin())) << path;
    EXPECT_TRUE(std::all_of(body.begin() + static_cast<std::ptrdiff_t>(record.size()), body.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << path;
}

bool HoldsPin(const Vcard::CardImage& image, const char* ref)
{
    // std::stoi with base 16 turns the text reference into the byte key of image.pins.
    return image.pins.count(static_cast<std::uint8_t>(std::stoi(ref, nullptr, 16))) != 0;
}

std::uint64_t FileReadApdus(std::size_t size)
{
    // Two SELECTs (the MF, then the path) plus one READ BINARY per started 255 bytes. A 600-byte
    // file gives 2 + 854/255 = 2 + 3 = 5; a 255-byte file gives 3; an empty file gives 2.
    return 2 + (size + 254) / 255;
}

} // namespace

const Vcard::CardImage& BaseImage(int generation)
{
    // The test CA is made once and shared by both generations' images.
    static const Vcard::TestCa ca = Vcard::MakeTestCa();
    // Any generation below 2, including 0 or a negative value, gets the first-generation image.
    if (generation >= 2) {
        static const Vcard::CardImage gen2 = Vcard::MakeGen2Image(ca);
        return gen2;
    }
    static const Vcard::CardImage gen1 = Vcard::MakeGen1Image(ca);
    return gen1;
}

Vcard::CardImage FamilyImage(const CardRegistry::Entry& entry)
{
    return Vcard::WithAtr(BaseImage(entry.generation), entry.atr);
}

// Building an image generates keys, so each family is built at most once and then cached in the
// map; returned references stay valid because inserting into a std::map never moves existing
// elements.
const Vcard::CardImage& CompleteImageOf(Vcard::CardFamily family)
{
    static const Vcard::TestCa ca = Vcard::MakeTestCa();
    static std::map<Vcard::CardFamily, Vcard::CardImage> images;
    auto found = images.find(family);
    if (found == images.end())
        found = images.emplace(family, Vcard::MakeCompleteImage(family, ca)).first;
    return found->second;
}

Vcard::CardImage CompleteFamilyImage(const CardRegistry::Entry& entry)
{
    // The family is found by the entry's ATR in Vcard::RegistryAtrs. An ATR no family answers with
    // throws, so a registry row without an image shows up at once.
    for (const auto& row : Vcard::RegistryAtrs())
        if (entry.atr == row.atr)
            return Vcard::WithAtr(CompleteImageOf(row.family), entry.atr);
    throw std::invalid_argument("no card family answers with " + entry.atr);
}

CardRegistry::Entry EntryOf(const std::string& typeName)
{
    // Returns the first matching entry in the registry's order, which is the type's first ATR.
    for (const auto& entry : CardRegistry::Instance().GetEntries())
        if (entry.typeName == typeName)
            return entry;
    throw std::invalid_argument("no ATR for " + typeName);
}

ProfileCard ConnectProfile(const Vcard::CardImage& image, bool cacheEnabled)
{
    // Profiles are registered before the lookup so the registry has a factory for the ATR;
    // registering again adds nothing, as ProfileRegistryTest checks.
    RegisterCardProfiles();
    ProfileCard connected;
    connected.handler = std::make_shared<SpyHandler>(std::make_shared<Vcard::VirtualCard>(image));
    connected.card = CardRegistry::Instance().Get("Virtual Reader 0", Vcard::HexOf(image.atr), connected.handler,
                                                  cacheEnabled);
    // Clearing after construction drops whatever the profile sent while being made, so the tests
    // count only the commands of their own reads.
    connected.handler->Clear();
    return connected;
}

void ReadWholeCard(Card& card, const Vcard::CardImage& image)
{
    // Every object is fetched with the default behaviour of Card::Get, so a second call with the
    // same card is served from the cache when caching is on.
    card.Get<AppletVersion>("");
    card.Get<AppletStatus>("");
    card.Get<CardManager>("");
    card.Get<FileSerialNumber>("");
    card.Get<FileIdentity>("");
    // The health cards carry no picture.
    if (image.FindFile(ProfileActions::PicturePath) != nullptr)
        card.Get<FilePicture>("");
    card.Get<FileCardInfo>("");
    card.Get<SmartObjectCollection<FileCertificate>>("");
    card.Get<CertificatesVersion>("");
    // Only the PINs the image holds are asked for, so reading a card without one of them makes no
    // failing request.
    for (const char* ref : PinReferences)
        if (HoldsPin(image, ref))
            card.Get<Pin>(ref);
    for (const auto& [ref, key] : image.privateKeys)
        card.Get<PrivateKey>(RefText(ref));
    for (const auto& [ref, key] : image.publicKeys)
        card.Get<PublicKey>(RefText(ref));
    for (const auto& path : OtherFiles(image))
        card.Get<File>(path);
}

void ExpectWholeCardRead(Card& card, const Vcard::CardImage& image)
{
    // The first ASSERT failure returns from this helper, so later objects are not checked against
    // a card with no applet version.
    const auto version = card.Get<AppletVersion>("");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->GetValue().Number1, image.appletVersion[0]);
    EXPECT_EQ(version->GetValue().Number2, image.appletVersion[1]);
    EXPECT_EQ(version->GetValue().Text, image.appletVersionText);
    EXPECT_TRUE(card.Get<AppletStatus>(""));
    EXPECT_TRUE(card.Get<CardManager>(""));

    const auto serial = card.Get<FileSerialNumber>("");
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->GetData(), BodyOf(image, "D003"));
    // The serial number must also come back from Card::SerialNumber as the hex text of the D003
    // body.
    EXPECT_EQ(card.SerialNumber(), ToString(BodyOf(image, "D003"), Encoding::Hex));

    const auto identity = card.Get<FileIdentity>("");
    ASSERT_TRUE(identity);
    ExpectRecordOf(identity->GetData(), BodyOf(image, "CD00CD01"), "CD00CD01");
    EXPECT_EQ(identity->GetFirstName(), "Ana");
    EXPECT_EQ(identity->GetLastName(), "Tester");
    EXPECT_EQ(identity->GetType(), FileType::TransparentEF);
    const auto picture = card.Get<FilePicture>("");
    ASSERT_TRUE(picture);
    ExpectRecordOf(picture->GetData(), BodyOf(image, "CD00CD02"), "CD00CD02");
    const auto info = card.Get<FileCardInfo>("");
    ASSERT_TRUE(info);
    ExpectRecordOf(info->GetData(), BodyOf(image, "CD00CD03"), "CD00CD03");

    const auto certificates = card.Get<SmartObjectCollection<FileCertificate>>("");
    ASSERT_TRUE(certificates);
    // The expected names keep the order of CertificatePaths, skipping absent files, and the
    // collection's items are compared index by index in that order.
    std::vector<std::string> expected;
    for (const char* path : ProfileActions::CertificatePaths)
        if (image.FindFile(path) != nullptr)
            expected.push_back(path);
    ASSERT_EQ(certificates->GetItems().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& item = certificates->GetItems()[i];
        EXPECT_EQ(item->GetName(), expected[i]);
        ExpectRecordOf(item->GetData(), BodyOf(image, expected[i]), expected[i]);
        EXPECT_EQ(item->GetGeneration(), image.generation);
    }
    const auto certificatesVersion = card.Get<CertificatesVersion>("");
    ASSERT_TRUE(certificatesVersion);
    EXPECT_EQ(certificatesVersion->GetValue(), ExpectedCertificatesVersion(image));

    for (const char* ref : PinReferences) {
        const auto pin = card.Get<Pin>(ref);
        ASSERT_TRUE(pin) << ref;
        // The PIN's tries must match the image, and no PIN value may be read back.
        const auto& held = image.pins.at(static_cast<std::uint8_t>(std::stoi(ref, nullptr, 16)));
        EXPECT_EQ(pin->GetMaxTries(), held.maxTries) << ref;
        EXPECT_EQ(pin->GetRemTries(), held.remainingTries) << ref;
        EXPECT_FALSE(pin->GetValue().has_value()) << ref;
    }
    for (const auto& [ref, key] : image.privateKeys) {
        const auto read = card.Get<PrivateKey>(RefText(ref));
        ASSERT_TRUE(read);
        // Only the key size is compared; no private component such as P may be returned.
        EXPECT_EQ(static_cast<std::uint16_t>(read->GetKeySize()), key.keySize);
        EXPECT_FALSE(read->GetP().has_value());
    }
    for (const auto& [ref, key] : image.publicKeys) {
        const auto read = card.Get<PublicKey>(RefText(ref));
        ASSERT_TRUE(read);
        // Second-generation public keys must give an EC point; first-generation ones must give an
        // RSA modulus.
        if (image.generation >= 2)
            EXPECT_TRUE(read->GetPublicPoint().has_value());
        else
            EXPECT_TRUE(read->GetModulus().has_value());
    }
    for (const auto& path : OtherFiles(image)) {
        const auto file = card.Get<File>(path);
        ASSERT_TRUE(file) << path;
        EXPECT_EQ(file->GetData(), BodyOf(image, path)) << path;
    }
}

std::uint64_t LeastReadApdus(const Vcard::CardImage& image)
{
    // The applet version takes one command; the status object and card manager add none to this
    // count.
    std::uint64_t least = 1; // applet version
    for (const char* path : {"D003", "CD00CD01", "CD00CD02", "CD00CD03"})
        if (image.FindFile(path) != nullptr)
            least += FileReadApdus(BodyOf(image, path).size());
    std::size_t pins = 0;
    for (const char* ref : PinReferences)
        pins += HoldsPin(image, ref) ? 1 : 0;
    for (const char* path : ProfileActions::CertificatePaths) {
        if (image.FindFile(path) == nullptr) {
            // An absent certificate file still costs the collection's two refused SELECTs and the
            // version's two.
            least += 2 + 2; // the collection's and the version's SELECTs, both refused
        } else {
            least += FileReadApdus(BodyOf(image, path).size());
            least += 2 + 2; // the version: SELECTs, the length field, the tail
        }
    }
    // Two GET DATA for each held PIN and for each private key.
    least += 2 * (pins + image.privateKeys.size());
    // A public key's values answer more than 256 bytes when they hold an
    // RSA-2048 modulus or an EC point with its domain parameters: one GET
    // RESPONSE more.
    for (const auto& [ref, key] : image.publicKeys)
        least += image.generation >= 2 || key.keySize > 128 ? 3 : 2;
    // Every remaining file is costed the same way as the record files.
    for (const auto& path : OtherFiles(image))
        least += FileReadApdus(BodyOf(image, path).size());
    return least;
}

std::uint8_t ExpectedCertificatesVersion(const Vcard::CardImage& image)
{
    std::string text;
    for (const char* path : ProfileActions::CertificatePaths) {
        const auto* file = image.FindFile(path);
        if (file == nullptr)
            continue;
        const auto& body = file->body;
        // 03 82 LL LL: the length field's value.
        const std::size_t length = body[1] == 0x82 ? (std::size_t{body[2]} << 8 | body[3]) : body[1];
        text += Vcard::HexOf(Vcard::Bytes(body.begin() + static_cast<std::ptrdiff_t>(length - 32),
                                          body.begin() + static_cast<std::ptrdiff_t>(length)));
    }
    // The hex text of every present file's 32 bytes is joined in CertificatePaths order before
    // being hashed.
    return ProfileActions::CertificatesHash(text);
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
