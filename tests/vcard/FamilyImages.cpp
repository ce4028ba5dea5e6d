/*
 * Builds in-memory card images for the test families: blank chips that a configuration can still
 * write into, a chip only a bootloader answers, and complete cards. Chip sets the applet state
 * every first-generation image shares, and MakeBlankImage adds the serial file and, except for
 * Pel, the directory. MakeCompleteImage hands the rest to one LayOut function per family, while
 * second-generation families come from MakeGen2Image with only the name and ATR replaced.
 * keyGuards must be in the image before any AddPrivateKey call, which looks each key reference up
 * with at(). Keys, UIDs and serials are made afresh on every call.
 */
#include "tests/vcard/FamilyImages.h"

#include "Terminal/Foundation/ChannelKeyDefaults.h"
#include "tests/vcard/CardCrypto.h"
#include "tests/vcard/CardImageParts.h"
#include "tests/vcard/FamilyLayouts.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace ImageParts;

namespace {

// PINs, as the configurations create them.
constexpr const char* kPinChRule = "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD";
constexpr const char* kPinChRuleHealthPel = "F3A7A7FFA6A6F3FFFFFFAEA7F3FFFFFFFFAD";
constexpr const char* kPinSignRule = "F3A9A9BCA6A7F3FFFFB8AEAD";
constexpr const char* kPukRule = "F3A9A7BCA6A7F3FFADB8AEAD";
// Private and public keys.
constexpr const char* kAuthKeyRule = "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD";
constexpr const char* kSignKeyRule = "FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD";
constexpr const char* kHealthKeyRule = "FBA6A6BAA6A6A6FBBABAFFBABAA7FBAEAEFFAEAEAD";
constexpr const char* kHealthPublicKeyRule = "EBFFFFA6A6A6EBFFFFBABAA7EBFFFFAEAEAD";
constexpr const char* kPelKeyRule = "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEADFBFFFFFFFFAFFF";

// The fixed size of the health and Pel certificate files; the other families size each file to its
// certificate.
constexpr std::uint16_t kCertificateFileSize = 3072;
// Status bytes as the set-status command uses them: 1 for a blank chip, 2 for a complete one.
constexpr std::uint8_t kInstalledStatus = 1;
constexpr std::uint8_t kConfiguredStatus = 2;

// An empty ATR picks the family's first entry. Any other is upper-cased and must then equal an
// entry exactly, so letter case does not matter but spacing does. An ATR outside the list throws
// invalid_argument naming the family.
std::string ChosenAtr(CardFamily family, const std::string& atr)
{
    const auto atrs = AtrsOf(family);
    if (atr.empty())
        return atrs.front();
    std::string upper = atr;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (std::find(atrs.begin(), atrs.end(), upper) == atrs.end())
        throw std::invalid_argument("ATR " + atr + " is not one of the " + FamilyName(family) + " family");
    return upper;
}

// The applet as the chip carries it from its initialisation on.
CardImage Chip(CardFamily family, const std::string& atr, const std::string& name, std::uint8_t status)
{
    CardImage image;
    image.name = name;
    image.atr = BytesOfHex(ChosenAtr(family, atr));
    image.uid = RandomUid();
    // Always 1 here; second-generation complete images do not come through Chip.
    image.generation = 1;
    image.appletStatus = status;
    image.appletVersion = {3, 2, 0, 7};
    image.appletVersionText = "IAS";
    // The first eight hex digits (four bytes) of kDirectory are dropped, and the rest is
    // registered as the selectable application. The whole of kDirectory is the content of EF 2F00.
    image.applications.push_back(BytesOfHex(std::string(kDirectory).substr(8)));
    image.mf.accessRules = BytesOfHex(kFolderRule);
    return image;
}

// Which PIN guards the keys that the family's configuration loads.
std::map<std::uint8_t, std::uint8_t> KeyGuards(CardFamily family)
{
    // Maps key reference to PIN reference. Each layout loads exactly the keys listed for its
    // family, and each guard is a PIN that layout creates: health and Pel create only PIN 02, the
    // others PINs 01, 02 and 05.
    switch (family) {
    case CardFamily::DovEidHealth: return {{0x01, 0x02}, {0x03, 0x02}};
    case CardFamily::PelCorporate: return {{0x01, 0x02}, {0x02, 0x02}};
    default: return {{0x01, 0x02}, {0x02, 0x01}};
    }
}

// Pel chips carry no EF 2F00 whether blank or complete, and LayOutPel adds none either.
bool HoldsDirectoryWhenBlank(CardFamily family) { return family != CardFamily::PelCorporate; }

void AddFixedFiles(CardImage& image, const std::vector<Layouts::FixedFile>& files)
{
    for (const auto& f : files) {
        const Bytes content = BytesOfHex(f.content);
        // Every fixed file goes under the MF, sized to its content.
        image.AddFile("", Ef(f.fid, f.rule, content, content.size(), f.sfi));
    }
}

Bytes Identity(CardFamily family)
{
    // Thirteen fields in a fixed order. Clearing rather than erasing keeps every remaining field
    // at its place in the record.
    std::vector<std::string> fields = {"Ana", "Tester", "01.02.1980", "Testgrad", "F", "Test street 1", "12345678903",
                                       "Kestrona Test", "Quality", "Engineer", "REF-0001", "", "HRV"};
    // The Sor and Tav configurations leave birth place, residence, employer,
    // department and function out.
    if (family == CardFamily::SorCorporate || family == CardFamily::TavCorporate)
        for (std::size_t i : {3, 5, 7, 8, 9})
            fields[i].clear();
    return Record(0x01, fields);
}

Bytes CardInfo() { return Record(0x04, {"C1000001", "01.01.2024", "01.01.2034", "Kestrona Test Issuer", "HRV"}); }

// A certificate file: 03 holding the DER certificate, sized to it (size 0) or fixed.
CardFile CertificateFile(std::uint16_t fid, const CertificateHandle& certificate, const char* rule, std::size_t size)
{
    const Bytes der = CertificateDer(certificate);
    // Size 0 gives the DER length plus four bytes, room for the 03 tag and its length field. A
    // nonzero size such as 3072 is used as given.
    return Ef(fid, rule, EncodeTlv(0x03, der), size == 0 ? der.size() + 4 : size);
}

void AddPrivateKey(CardImage& image, std::uint8_t ref, const KeyHandle& key, std::uint8_t kind, const char* rule)
{
    CardPrivateKey priv;
    priv.ref = ref;
    priv.key = key;
    priv.keySize = KeySizeBytes(key);
    priv.nonRepudiation = kind;
    priv.accessRules = BytesOfHex(rule);
    priv.guardPin = image.keyGuards.at(ref);
    image.privateKeys[ref] = priv;
}

void AddPublicKey(CardImage& image, std::uint8_t ref, const KeyHandle& key)
{
    // Made and filled where it lives: copying the key's unset optional
    // fields is what the optimiser takes for a read of uninitialised bytes.
    image.publicKeys.erase(ref);
    CardPublicKey& pub = image.publicKeys[ref];
    pub.ref = ref;
    pub.key = key;
    pub.keySize = KeySizeBytes(key);
    // Every public key gets this rule; only LayOutHealth adds public keys.
    pub.accessRules = BytesOfHex(kHealthPublicKeyRule);
}

void AddDeviceKeys(CardImage& image, CardFamily family)
{
    // Three device keys: 0x10 with the perso pair, then the first-generation user and admin
    // channel references, the user one with the family's pair.
    AddDeviceKey(image, 0x10, Layouts::kDevPersoRule, FixtureDevPersoKeys());
    AddDeviceKey(image, kGen1UserChannelKey, Layouts::kDeviceKeyRule, FamilyChannelKeys(family));
    AddDeviceKey(image, kGen1AdminChannelKey, Layouts::kDeviceKeyRule, FixtureChannelKeys(1, kGen1AdminChannelKey));
}

// A stand-in document security object: CMS signed data by the test CA over
// the SHA-256 hashes of the data groups.
Bytes SecurityObject(const TestCa& ca, const std::vector<Bytes>& dataGroups)
{
    // The hashes are concatenated in the order of dataGroups, so the caller's order of groups is
    // part of the signed content.
    Bytes hashes;
    for (const auto& group : dataGroups) {
        Bytes digest(SHA256_DIGEST_LENGTH);
        SHA256(group.data(), group.size(), digest.data());
        hashes.insert(hashes.end(), digest.begin(), digest.end());
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(hashes.data(), static_cast<int>(hashes.size())), BIO_free);
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(ca.certificate.get(), ca.key.get(), nullptr, in.get(), CMS_BINARY), CMS_ContentInfo_free);
    if (!cms) {
        // Clearing OpenSSL's error queue keeps this failure from surfacing in a later, unrelated
        // error check.
        ERR_clear_error();
        throw std::runtime_error("cannot sign the stand-in security object");
    }
    // Two passes: a null buffer returns the length, then the second call writes through p, which
    // i2d advances. A second length that differs throws, and std::max keeps a negative length from
    // becoming a huge size.
    const int length = i2d_CMS_ContentInfo(cms.get(), nullptr);
    Bytes der(static_cast<std::size_t>(std::max(length, 0)));
    unsigned char* p = der.data();
    if (length <= 0 || i2d_CMS_ContentInfo(cms.get(), &p) != length)
        throw std::runtime_error("cannot encode the stand-in security object");
    return der;
}

struct HolderKeys {
    KeyHandle authentication;
    KeyHandle signature;
};

CertificateHandle AuthenticationCertificate(const TestCa& ca, const KeyHandle& key)
{
    return IssueCertificate(ca, key, {"Ana Tester (Identification)", "digitalSignature,keyEncipherment", "clientAuth"});
}

CertificateHandle SignatureCertificate(const TestCa& ca, const KeyHandle& key)
{
    return IssueCertificate(ca, key, {"Ana Tester (Signature)", "nonRepudiation", ""});
}

// DF.Cert with the certificates of two fresh RSA-2048 keys in C001
// (authentication) and C002 (signature); `size` 0 sizes the files to them.
HolderKeys AddCertificateFolder(CardImage& image, const TestCa& ca, const char* rule, std::size_t size)
{
    // Two fresh RSA-2048 keys per call; the certificates are issued over them, and the keys are
    // returned for AddPrivateKey.
    const HolderKeys keys{GenerateRsa(2048), GenerateRsa(2048)};
    image.AddFile("", Df(0xC000));
    image.AddFile("C000", CertificateFile(0xC001, AuthenticationCertificate(ca, keys.authentication), rule, size));
    image.AddFile("C000", CertificateFile(0xC002, SignatureCertificate(ca, keys.signature), rule, size));
    return keys;
}

// The card-holder PIN, the signature PIN and the PUK of the eID, Sor and Tav cards.
void AddThreePins(CardImage& image, const FixturePins& pins)
{
    // PINs 02 and 01 are the guards KeyGuards gives keys 01 and 02 of these families; 05 guards no
    // key.
    image.pins[0x02] = MakePin(0x02, pins.identification, 6, 6, 8, kPinChRule, {1, 2, 1});
    image.pins[0x01] = MakePin(0x01, pins.signature, 6, 6, 8, kPinSignRule, {1, 2, 1});
    image.pins[0x05] = MakePin(0x05, pins.puk, 6, 10, 10, kPukRule, {1, 2, 2});
}

void LayOutEid(CardImage& image, const TestCa& ca, const FixturePins& pins)
{
    image.AddFile("", Ef(0x2F00, kEfRule, BytesOfHex(kDirectory), 19));
    const Bytes serial = SerialNumberFile(RandomSerial());
    image.AddFile("", Ef(0xD003, kEfRule, serial, serial.size()));
    AddFixedFiles(image, Layouts::EidDirectoryFiles());

    // The files are built before any is placed, so their bodies can be hashed into the security
    // object. The groups are the serial file, then the six files in array order.
    const HolderKeys keys{GenerateRsa(2048), GenerateRsa(2048)};
    const auto picture = EncodeTlv(0x02, StandInPicture());
    const CardFile files[] = {
        Ef(0xCD01, kDataFileRule, Identity(CardFamily::DovEid), 260),
        Ef(0xCD02, kDataFileRule, picture, picture.size()),
        Ef(0xCD03, kDataFileRule, CardInfo(), 260),
        CertificateFile(0xC001, AuthenticationCertificate(ca, keys.authentication), kCertificateRule, 0),
        CertificateFile(0xC002, SignatureCertificate(ca, keys.signature), kCertificateRule, 0),
        CertificateFile(0xC006, ca.certificate, kCertificateRule, 0),
    };
    std::vector<Bytes> groups = {serial};
    for (const auto& f : files)
        groups.push_back(f.body);
    const Bytes sod = SecurityObject(ca, groups);
    image.AddFile("", Df(0xCD00));
    // The first three files and the security object go under CD00, and the three certificates, the
    // CA's included, go under C000.
    for (const auto& f : {files[0], files[1], files[2], Ef(0xCD10, kDataFileRule, sod, sod.size())})
        image.AddFile("CD00", f);
    image.AddFile("", Df(0xC000));
    for (const auto& f : {files[3], files[4], files[5]})
        image.AddFile("C000", f);

    AddThreePins(image, pins);
    AddPrivateKey(image, 0x01, keys.authentication, 0, kAuthKeyRule);
    AddPrivateKey(image, 0x02, keys.signature, 1, kSignKeyRule);
    AddDeviceKeys(image, CardFamily::DovEid);
    Layouts::AddSecurityEnvironments(image, true);
}

void LayOutHealth(CardImage& image, const TestCa& ca, const FixturePins& pins)
{
    // Health cards get no EF 2F00 and no picture; the serial file is 12 bytes with short
    // identifier E0.
    image.AddFile("", Ef(0xD003, kEfRule, SerialNumberFile(RandomSerial()), 12, 0xE0));
    AddFixedFiles(image, Layouts::HealthDirectoryFiles());
    image.AddFile("", Df(0xCD00));
    image.AddFile("CD00", Ef(0xCD01, kDataFileRule, Identity(CardFamily::DovEidHealth), 260));
    image.AddFile("CD00", Ef(0xCD03, kDataFileRule, CardInfo(), 260));

    // Key 01 is RSA-1024 and key 03 RSA-2048. Each has its certificate in a 3072-byte file and a
    // public key object beside the private one.
    const auto key1 = GenerateRsa(1024);
    const auto key3 = GenerateRsa(2048);
    image.AddFile("", Df(0xC000));
    image.AddFile("C000", CertificateFile(0xC001, AuthenticationCertificate(ca, key1), kCertificateRule, kCertificateFileSize));
    image.AddFile("C000", CertificateFile(0xC003, SignatureCertificate(ca, key3), kCertificateRule, kCertificateFileSize));

    image.pins[0x02] = MakePin(0x02, pins.identification, 10, 5, 10, kPinChRuleHealthPel, {1, 2, 2});
    AddPrivateKey(image, 0x01, key1, 0, kHealthKeyRule);
    AddPublicKey(image, 0x01, key1);
    AddPrivateKey(image, 0x03, key3, 0, kHealthKeyRule);
    AddPublicKey(image, 0x03, key3);
    AddDeviceKeys(image, CardFamily::DovEidHealth);
    Layouts::AddSecurityEnvironments(image, false);
}

// Sor and Tav cards.
void LayOutCorporate(CardImage& image, CardFamily family, const TestCa& ca, const FixturePins& pins)
{
    image.AddFile("", Ef(0x2F00, kEfRule, BytesOfHex(kDirectory), 19));
    image.AddFile("", Ef(0xD003, kEfRule, SerialNumberFile(RandomSerial()), 12));
    image.AddFile("", Df(0xCD00));
    image.AddFile("CD00", Ef(0xCD01, kDataFileRule, Identity(family), 260));
    const auto portrait = EncodeTlv(0x02, StandInPicture());
    image.AddFile("CD00", Ef(0xCD02, kDataFileRule, portrait, portrait.size()));
    image.AddFile("CD00", Ef(0xCD03, kDataFileRule, CardInfo(), 260));

    // Size 0, so each certificate file fits its certificate.
    const HolderKeys keys = AddCertificateFolder(image, ca, kCertificateRule, 0);

    AddThreePins(image, pins);
    AddPrivateKey(image, 0x01, keys.authentication, 0, kAuthKeyRule);
    AddPrivateKey(image, 0x02, keys.signature, 1, kSignKeyRule);
    AddDeviceKeys(image, family);
    Layouts::AddSecurityEnvironments(image, true);
}

void LayOutPel(CardImage& image, const TestCa& ca, const FixturePins& pins)
{
    image.AddFile("", Ef(0xD003, kEfRule, SerialNumberFile(RandomSerial()), 12));
    image.AddFile("", Df(0xCD00));
    image.AddFile("CD00", Ef(0xCD01, kDataFileRule, Identity(CardFamily::PelCorporate), 260));
    image.AddFile("CD00", Ef(0xCD03, kDataFileRule, CardInfo(), 260));
    const auto picture = EncodeTlv(0x02, StandInPicture());
    image.AddFile("CD00", Ef(0xCD02, kDataFileRule, picture, picture.size()));

    // The Pel certificates sit in 3072-byte files under the Pel rule.
    const HolderKeys keys = AddCertificateFolder(image, ca, Layouts::kPelCertificateRule, kCertificateFileSize);

    image.pins[0x02] = MakePin(0x02, pins.identification, 6, 6, 8, kPinChRuleHealthPel, {1, 2, 2});
    AddPrivateKey(image, 0x01, keys.authentication, 0, kPelKeyRule);
    // Kind 0 for both keys, so the Pel signature key is not marked non-repudiation.
    AddPrivateKey(image, 0x02, keys.signature, 0, kPelKeyRule);
    AddDeviceKeys(image, CardFamily::PelCorporate);
    Layouts::AddSecurityEnvironments(image, false);
}

} // namespace

ChannelKeyPair FixtureDevPersoKeys()
{
    // Sixteen characters each, giving 16-byte keys; enc comes first in the pair.
    const std::string enc = "VcardDevPersoEnc";
    const std::string mac = "VcardDevPersoMac";
    return ChannelKeyPair{Text(enc), Text(mac)};
}

ChannelKeyPair FamilyChannelKeys(CardFamily family)
{
    namespace Defaults = ChannelKeyDefaults;
    // Sor and Tav share one pair, both second-generation families use the generation-2 user
    // fixture keys, and every other family gets the generation-1 ones.
    switch (family) {
    case CardFamily::DovEidHealth: return {BytesOfHex(Defaults::DovEidHealthKeyA), BytesOfHex(Defaults::DovEidHealthKeyB)};
    case CardFamily::PelCorporate: return {BytesOfHex(Defaults::PelCorporateKeyA), BytesOfHex(Defaults::PelCorporateKeyB)};
    case CardFamily::SorCorporate:
    case CardFamily::TavCorporate: return {BytesOfHex(Defaults::SorCorporateKeyA), BytesOfHex(Defaults::SorCorporateKeyB)};
    case CardFamily::DovEidGen2:
    case CardFamily::KestronaGen2: return FixtureChannelKeys(2, kGen2UserChannelKey);
    default: return FixtureChannelKeys(1, kGen1UserChannelKey);
    }
}

CardImage MakeBlankImage(CardFamily family, const std::string& atr)
{
    // Only families that IsConfigurable accepts have a blank chip; any other throws
    // invalid_argument.
    if (!IsConfigurable(family))
        throw std::invalid_argument("no blank chip of the " + FamilyName(family) + " family is configured");
    CardImage image = Chip(family, atr, "blank-" + FamilyName(family), kInstalledStatus);
    image.AddFile("", Ef(0xD003, kEfRule, SerialNumberFile(RandomSerial()), 12));
    if (HoldsDirectoryWhenBlank(family))
        image.AddFile("", Ef(0x2F00, kEfRule, BytesOfHex(kDirectory), 19));
    // Set on the blank chip as well; the signing test shows key 01 waiting on PIN 02 once a
    // configuration loads it.
    image.keyGuards = KeyGuards(family);
    return image;
}

CardImage MakeBootLoaderImage()
{
    // Starts from a blank eID and replaces what differs: the base family's ATR, status 0, no
    // selectable application, and the chip state with transport key and applet package.
    CardImage image = MakeBlankImage(CardFamily::DovEid);
    image.name = "bootloader-chip";
    image.atr = BytesOfHex(AtrsOf(CardFamily::DovEidBase).front());
    image.appletStatus = 0;
    // The applet is selectable under the instance AID it is installed with.
    image.applications.clear();
    ChipState chip;
    chip.transportKey = BytesOfHex(kChipTransportKey);
    chip.appletPackage = BytesOfHex(kAppletPackageAid);
    image.chip = chip;
    return image;
}

CardImage MakeCompleteImage(CardFamily family, const TestCa& ca, const FixturePins& pins, const std::string& atr)
{
    // The ATR is checked before the second-generation image is built, so a wrong one throws before
    // any keys are made.
    if (GenerationOf(family) >= 2) {
        const std::string chosen = ChosenAtr(family, atr);
        CardImage image = MakeGen2Image(ca, pins);
        image.name = "complete-" + FamilyName(family);
        image.atr = BytesOfHex(chosen);
        return image;
    }
    CardImage image = Chip(family, atr, "complete-" + FamilyName(family), kConfiguredStatus);
    // Set before the layout, because AddPrivateKey reads each key's guard from it.
    image.keyGuards = KeyGuards(family);
    switch (family) {
    case CardFamily::DovEidHealth: LayOutHealth(image, ca, pins); break;
    case CardFamily::PelCorporate: LayOutPel(image, ca, pins); break;
    case CardFamily::SorCorporate:
    case CardFamily::TavCorporate: LayOutCorporate(image, family, ca, pins); break;
    default: LayOutEid(image, ca, pins); break;
    }
    return image;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
