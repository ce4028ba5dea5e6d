// The Pel corporate staff card: serial number, the holder's identity, card
// information and picture, two certificate files of fixed size, the holder
// PIN, both RSA key objects loaded with the profile's key and then with the
// job's, the device keys and thirteen security environments. No directory
// file, no signature PIN, no PUK.
#include "Terminal/Profiles/Configuration/Configurations.h"

#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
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

// The shared certificate rules and a fourth rule of this issuer's own.
constexpr char PelCertificateRules[] = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF7BFFFFFFFFAFFF";
constexpr char PinChRules[] = "F3A7A7FFA6A6F3FFFFFFAEA7F3FFFFFFFFAD";
// Both keys, the signature key included, take these rules and key kind 0.
constexpr char PrivateKeyRules[] = "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEADFBFFFFFFFFAFFF";
constexpr std::int16_t RsaKeyLength = 256;
constexpr std::uint16_t CertificateFileSize = 3072;

// A key object: its label, the object holding the profile's key, and the
// job's key for it when the job carries one.
struct KeySlot {
    int type;
    const char* name;
    const char* label;
    std::shared_ptr<PrivateKey> profileKey;
};

struct JobKey {
    const char* label;
    std::shared_ptr<PrivateKey> key;
};

} // namespace

void ConfigurePelCorporateCard(Card& card, const Job_Card_ContactChipData& job)
{
    ConfigurationFrame frame(card);

    // The whole job first: nothing is sent before it has passed.
    const bytes serialDigits = SerialNumberDigits(job);
    const auto certificates =
        CertificateEntries(job, {{1, 2}, ErrorCode::InvalidArgument, "Certificate type not known."});
    // A PIN or device-key entry creates its object, which the card would
    // refuse a second time half-way; a key entry only writes the key object
    // again, so a later key of a type replaces the earlier one.
    const auto pins = PinEntries(job, PinTypes, Repeats::Refused);
    const auto keys = AsymmetricKeyEntries(job, {{1, 2}, ErrorCode::ProfileDenied, "Private key type not supported."},
                                           Repeats::Taken);
    const auto symmetricKeys = SymmetricKeyEntries(job, SymmetricKeyTypes, Repeats::Refused);

    const ConfigurationSecrets secrets;
    const ChannelKeys channelKeys;
    const ChannelKeyPair& channel = channelKeys.PelCorporate;

    bytes pinValue = secrets.PelInitialPin;
    for (const auto& entry : pins)
        pinValue = PinValueOf(entry, 6, 8, "SDO.PinCH");
    KeySlot keySlots[2] = {{1, "01", "SDO.PrKCHAuth", nullptr}, {2, "02", "SDO.PrKCHSign", nullptr}};
    for (auto& slot : keySlots) {
        slot.profileKey = MakePrivateKey(card, slot.name, PrivateKeyRules, RsaKeyLength, 0);
        SetComponents(*slot.profileKey, secrets.PelKey);
    }
    std::vector<JobKey> jobKeys;
    for (const auto& entry : keys)
        for (const auto& slot : keySlots)
            if (slot.type == entry.type) {
                auto key = MakePrivateKey(card, slot.name, PrivateKeyRules, RsaKeyLength, 0);
                SetComponents(*key, PrivateKeyOf(entry, RsaKeyLength, slot.label));
                jobKeys.push_back({slot.label, std::move(key)});
            }
    const auto devAdmin = PrepareJobDevAdmin(card, symmetricKeys);

    // Preparation, in memory.
    frame.Log("Prepare EF.SN file.");
    const auto sn = MakeSerialNumberFile(card, serialDigits);
    frame.Log("Prepare EF.Identity file.");
    const auto identity = MakeIdentity(card, job, {AllIdentityFields.begin(), AllIdentityFields.end()});
    RequireFits(*identity, "EF.Identity");
    frame.Log("Prepare EF.CardInfo file.");
    const auto cardInfo = MakeCardInfo(card, job);
    RequireFits(*cardInfo, "EF.CardInfo");

    const std::vector<CertificateSlot> slots{{1, "C000C001", "EF.CertCHAuth"}, {2, "C000C002", "EF.CertCHSign"}};
    const auto certificateFiles =
        PrepareCertificates(frame, certificates, slots, PelCertificateRules, CertificateFileSize);

    // The picture is announced where it is written, but checked here.
    std::shared_ptr<FilePicture> picture;
    if (job.Picture) {
        picture = MakePicture(card, "CD00CD02", ToBytes(*job.Picture));
        RequireFits(*picture, "EF.Picture");
    }

    const auto pinCh = MakePin(card, "02", PinChRules, 6, {1, 2, 2}, 8, 6, pinValue);
    const auto devPerso = MakeSecretKey(card, "10", DevPersoRules, secrets.PelDevPerso.Enc, secrets.PelDevPerso.Mac);
    const auto devUser = MakeSecretKey(card, "0C", DeviceKeyRules, channel.Enc, channel.Mac);
    const auto environments = MakeEnvironments(card, false);

    const auto dfData = MakeFolder(card, "CD00");
    const auto dfCert = MakeFolder(card, "C000");
    frame.Write([&] {
        frame.DeleteFile("D003", "EF.SN");
        frame.CreateAndPersonalizeFile(sn, "EF.SN");

        frame.CreateFolder(dfData, "DF.Data");
        frame.CreateAndPersonalizeFile(identity, "EF.Identity");
        frame.CreateAndPersonalizeFile(cardInfo, "EF.CardInfo");

        frame.CreateFolder(dfCert, "DF.Cert");
        for (std::size_t i = 0; i < slots.size(); ++i)
            frame.CreateAndPersonalizeFile(certificateFiles[i], slots[i].label);
        if (picture) {
            frame.Log("Prepare EF.Picture file.");
            frame.CreateAndPersonalizeFile(picture, "EF.Picture");
        }

        // The holder PIN the job gives is announced; the profile's own is not.
        frame.CreateAndPersonalizeObject(pinCh, pins.empty() ? "" : "SDO.PinCH");
        // Both key objects first hold the profile's key, written unannounced.
        for (const auto& slot : keySlots) {
            frame.CreateObject(slot.profileKey, slot.label);
            frame.PersonalizeObject(slot.profileKey, "");
        }
        for (const auto& jobKey : jobKeys)
            frame.PersonalizeObject(jobKey.key, jobKey.label);

        WriteDeviceKeys(frame, devPerso, devUser, devAdmin);
        frame.WriteEnvironments(environments);
    });
}

} // namespace Dov::Ziruvorozo::Terminal
