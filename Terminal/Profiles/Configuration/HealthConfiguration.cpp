// The health card: the directory file with its two applications, serial
// number, the PKCS#15 files, the holder's identity and card information, two
// certificate files of fixed size, the holder PIN, two RSA key pairs (1024 and
// 2048 bits) with their public keys, the device keys and thirteen security
// environments. No picture, no security object.
#include "Terminal/Profiles/Configuration/Configurations.h"

#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Foundation/ChannelKeys.h"
#include "Terminal/Profiles/Configuration/CardLayout.h"
#include "Terminal/Profiles/Configuration/ConfigurationFrame.h"
#include "Terminal/Profiles/Configuration/ConfigurationSecrets.h"
#include "Terminal/Profiles/Configuration/JobCheck.h"
#include "Terminal/Profiles/Configuration/SharedSteps.h"

#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

using namespace Configuration;

namespace {

// Two application templates: the IAS-ECC application (identifier A0 00 00 05 01
// and "iasecc.app", label "IASECC") and the CIA application for it
// (identifier E8 28 BD 08 0F and "iasecc.app", label "CIA for IASECC app",
// the first application's identifier in its discretionary template 73).
constexpr char DirContent[] =
    "61194F0FA0000005016961736563632E6170705006494153454343"
    "61384F0FE828BD080F6961736563632E617070501243494120666F72204941534543432061707073114F0FA00000050169"
    "61736563632E617070";
constexpr char OdContent[] =
    "A006300404027002A106300404027004A306300404027003A406300404027005A706300404027006A806300404027001";
constexpr char AodContent[] = "302530090C0550494E434830003003040101A1133011030304C0500A0105020106020108800101";
constexpr char PrkdContent[] =
    "3056300E0C06434850724B31030207803000300C040101030205600201013000A10B3009300304010102020400"
    "300E0C06434850724B33030207803000300C040103030205600201033000A10B3009300304010302020800";
constexpr char CdContent[] =
    "303A300B0C0743484365727431300030040402C001A108300630040402C001300B0C0743484365727433300030040402"
    "C003A108300630040402C003";
// The information file and the object directory have short file identifiers of their own.
constexpr Pkcs15Contents Pkcs15{CiaInfoContent, OdContent,  AodContent, PrkdContent, SecretKeyDirectoryContent,
                                CdContent,      DataObjectDirectoryContent, 0x90, 0x88};

constexpr char PinChRules[] = "F3A7A7FFA6A6F3FFFFFFAEA7F3FFFFFFFFAD";
constexpr char PrivateKeyRules[] = "FBA6A6BAA6A6A6FBBABAFFBABAA7FBAEAEFFAEAEAD";
constexpr char PublicKeyRules[] = "EBFFFFA6A6A6EBFFFFBABAA7EBFFFFAEAEAD";
constexpr std::uint16_t CertificateFileSize = 3072;

// One key pair of the card: the private and the public key object under one reference.
struct KeyPairSlot {
    int type;
    std::string number; // "1" or "3", as the labels carry it
    std::string name;   // the objects' reference
    std::int16_t keyLength;
    std::shared_ptr<PrivateKey> privateKey;
    std::shared_ptr<PublicKey> publicKey;
};

// One job key written into a slot's objects; a later key of the same type
// is written over it.
struct JobKeyPair {
    const KeyPairSlot* slot;
    std::shared_ptr<PrivateKey> privateKey;
    std::shared_ptr<PublicKey> publicKey;
};

} // namespace

void ConfigureHealthCard(Card& card, const Job_Card_ContactChipData& job)
{
    ConfigurationFrame frame(card);

    // The whole job first: nothing is sent before it has passed.
    const bytes serialDigits = SerialNumberDigits(job);
    const auto certificates =
        CertificateEntries(job, {{1, 3}, ErrorCode::InvalidArgument, "Certificate type not known."});
    // The holder PIN, the key objects and SDO.DevAdmin are each created once
    // and only written from the job: a later PIN takes the place of an
    // earlier one, a later key is written over the earlier one, and
    // SDO.DevAdmin takes the first entry's keys.
    const auto pins = PinEntries(job, PinTypes, Repeats::Taken);
    const auto keys = AsymmetricKeyEntries(
        job, {{1, 3}, ErrorCode::InvalidArgument, "Asymmetric key type not supported."}, Repeats::Taken);
    const auto symmetricKeys = SymmetricKeyEntries(job, SymmetricKeyTypes, Repeats::Taken);

    const ConfigurationSecrets secrets;
    const ChannelKeys channelKeys;
    const ChannelKeyPair& channel = channelKeys.DovEidHealth;

    bytes pinValue = secrets.HealthHolderPin;
    for (const auto& entry : pins)
        pinValue = PinValueOf(entry, 5, 10, "SDO.PinCH");
    std::vector<KeyPairSlot> keyPairs{{1, "1", "01", 128, nullptr, nullptr}, {3, "3", "03", 256, nullptr, nullptr}};
    for (auto& slot : keyPairs) {
        slot.privateKey = MakePrivateKey(card, slot.name, PrivateKeyRules, slot.keyLength, 0);
        slot.publicKey = MakePublicKey(card, slot.name, PublicKeyRules, slot.keyLength);
    }
    std::vector<JobKeyPair> jobKeys;
    for (const auto& entry : keys)
        for (const auto& slot : keyPairs)
            if (slot.type == entry.type) {
                const auto length = static_cast<std::size_t>(slot.keyLength);
                JobKeyPair pair{&slot, MakePrivateKey(card, slot.name, PrivateKeyRules, slot.keyLength, 0),
                                MakePublicKey(card, slot.name, PublicKeyRules, slot.keyLength)};
                SetComponents(*pair.privateKey, PrivateKeyOf(entry, length, ("SDO.PrKCH" + slot.number).c_str()));
                const RSAPublicComponents publicKey = PublicKeyOf(entry, length, ("SDO.PuKCH" + slot.number).c_str());
                pair.publicKey->SetModulus(publicKey.Modulus);
                pair.publicKey->SetExponent(publicKey.Exponent);
                jobKeys.push_back(std::move(pair));
            }
    DeviceKeyPair adminKeys{secrets.HealthAdmin.Enc, secrets.HealthAdmin.Mac};
    if (!symmetricKeys.empty())
        adminKeys = SymmetricKeyOf(symmetricKeys.front());

    // Preparation: every file with its full content, in memory.
    frame.Log("Prepare EF.DIR file.");
    const auto dir = MakeFile(card, "2F00", PlainFileRules, DirContent, 0xF0);
    frame.Log("Prepare EF.SN file.");
    const auto sn = MakeSerialNumberFile(card, serialDigits, 0xE0);
    const Pkcs15Files pkcs15 = PreparePkcs15Files(frame, Pkcs15);
    frame.Log("Prepare EF.Identity file.");
    const auto identity = MakeIdentity(card, job, {AllIdentityFields.begin(), AllIdentityFields.end()});
    RequireFits(*identity, "EF.Identity");
    frame.Log("Prepare EF.CardInfo file.");
    const auto cardInfo = MakeCardInfo(card, job);
    RequireFits(*cardInfo, "EF.CardInfo");

    const std::vector<CertificateSlot> slots{{1, "C000C001", "EF.CertCH1"}, {3, "C000C003", "EF.CertCH3"}};
    const auto certificateFiles =
        PrepareCertificates(frame, certificates, slots, CertificateFileRules, CertificateFileSize);

    const auto pinCh = MakePin(card, "02", PinChRules, 10, {1, 2, 2}, 10, 5, pinValue);
    const auto devPerso = MakeSecretKey(card, "10", DevPersoRules, secrets.DevPerso.Enc, secrets.DevPerso.Mac);
    const auto devUser = MakeSecretKey(card, "0C", DeviceKeyRules, channel.Enc, channel.Mac);
    const auto devAdmin = MakeSecretKey(card, "0A", DeviceKeyRules, adminKeys.Enc, adminKeys.Mac);
    const auto environments = MakeEnvironments(card, false);

    const auto dfData = MakeFolder(card, "CD00");
    const auto dfCert = MakeFolder(card, "C000");
    frame.Write([&] {
        frame.DeleteFile("D003", "EF.SN");
        frame.CreateAndPersonalizeFile(sn, "EF.SN");
        frame.DeleteFile("2F00", "EF.DIR");
        frame.CreateAndPersonalizeFile(dir, "EF.DIR");
        WritePkcs15Files(frame, pkcs15);

        frame.CreateFolder(dfData, "DF.Data");
        frame.CreateAndPersonalizeFile(identity, "EF.Identity");
        frame.CreateAndPersonalizeFile(cardInfo, "EF.CardInfo");

        frame.CreateFolder(dfCert, "DF.Cert");
        for (std::size_t i = 0; i < slots.size(); ++i)
            frame.CreateAndPersonalizeFile(certificateFiles[i], slots[i].label);

        for (std::size_t i = 0; i < pins.size(); ++i)
            frame.Log("Set value from XML.");
        frame.CreateAndPersonalizeObject(pinCh, "SDO.PinCH");

        // All four key objects exist before any is written; only those the job fills are.
        for (const auto& slot : keyPairs) {
            frame.CreateObject(slot.privateKey, "SDO.PrKCH" + slot.number);
            frame.CreateObject(slot.publicKey, "SDO.PuKCH" + slot.number);
        }
        for (const auto& jobKey : jobKeys) {
            const std::string& number = jobKey.slot->number;
            frame.Log("Extract SDO.PrKCH" + number + " object from XML.");
            frame.PersonalizeObject(jobKey.privateKey, "SDO.PrKCH" + number);
            frame.Log("Extract SDO.PuKCH" + number + " object from XML.");
            frame.PersonalizeObject(jobKey.publicKey, "SDO.PuKCH" + number);
        }

        frame.CreateAndPersonalizeObject(devPerso, "SDO.DevPerso");
        frame.CreateAndPersonalizeObject(devUser, "SDO.DevUser");
        for (std::size_t i = 0; i < symmetricKeys.size(); ++i)
            frame.Log("Retrieve SDO.DevAdmin object from XML.");
        frame.CreateAndPersonalizeObject(devAdmin, "SDO.DevAdmin");
        frame.WriteEnvironments(environments);
    });
}

} // namespace Dov::Ziruvorozo::Terminal
