// The Sor corporate staff card, also the Tav card's layout: serial number and
// directory file, the holder's identity, portrait and card data, two
// certificate files, the holder, signature and unblocking PINs, the job's RSA
// keys, the device keys and fifteen security environments.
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
#include "Terminal/Profiles/Configuration/RandomAlphanumeric.h"

#include <optional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

using namespace Configuration;

namespace {

constexpr char DirContent[] = "61114F0FC3253841395558054640153A149105";

constexpr char PinChRules[] = "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD";
constexpr char PinSignRules[] = "F3A9A9BCA6A7F3FFFFB8AEAD";
constexpr char PukRules[] = "F3A9A7BCA6A7F3FFADB8AEAD";
constexpr char PrKAuthRules[] = "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD";
constexpr char PrKSignRules[] = "FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD";
constexpr std::int16_t RsaKeyLength = 256;

// The holder texts a staff card carries: no place of birth, residence,
// employer, department or function.
std::vector<IdentityField> StaffIdentityFields()
{
    std::vector<IdentityField> fields;
    for (std::size_t index : {0, 1, 2, 4, 6, 10, 11, 12})
        fields.push_back(AllIdentityFields[index]);
    return fields;
}

struct PreparedKey {
    std::string label;
    std::shared_ptr<PrivateKey> key;
};

} // namespace

void ConfigureSorCorporateCard(Card& card, const Job_Card_ContactChipData& job)
{
    ConfigurationFrame frame(card);

    // The whole job first: nothing is sent before it has passed.
    const bytes serialDigits = SerialNumberDigits(job);
    const auto certificates =
        CertificateEntries(job, {{1, 2}, ErrorCode::InvalidArgument, "Certificate type not known."});
    const auto pins = PinEntries(job, PinTypes);
    const auto keys = AsymmetricKeyEntries(job, {{1, 2}, ErrorCode::ProfileDenied, "Private key type not supported."});
    const auto symmetricKeys = SymmetricKeyEntries(job, SymmetricKeyTypes);

    bytes pinValue;
    for (const auto& entry : pins)
        pinValue = PinValueOf(entry, 6, 8, "SDO.PinCH");
    std::vector<PreparedKey> privateKeys;
    for (const auto& entry : keys) {
        const bool authentication = entry.type == 1;
        const char* label = authentication ? "SDO.PrKCHAuth" : "SDO.PrKCHSign";
        auto key = MakePrivateKey(card, authentication ? "01" : "02", authentication ? PrKAuthRules : PrKSignRules,
                                  RsaKeyLength, authentication ? 0 : 1);
        SetComponents(*key, PrivateKeyOf(entry, RsaKeyLength, label));
        privateKeys.push_back({label, std::move(key)});
    }
    std::shared_ptr<SecretKey> devAdmin;
    for (const auto& entry : symmetricKeys) {
        const DeviceKeyPair pair = SymmetricKeyOf(entry);
        devAdmin = MakeSecretKey(card, "0A", DeviceKeyRules, pair.Enc, pair.Mac);
    }
    const ConfigurationSecrets secrets;
    const ChannelKeyPair& channel = ChannelKeys::Instance().SorCorporate;

    // Preparation, in memory.
    frame.Log("Prepare EF.SN file.");
    const auto sn = MakeSerialNumberFile(card, serialDigits);
    frame.Log("Prepare EF.DIR file.");
    const auto dir = MakeFile(card, "2F00", PlainFileRules, DirContent);
    frame.Log("Prepare EF.Identity file.");
    const auto identity = MakeIdentity(card, job, StaffIdentityFields());
    RequireFits(*identity, "EF.Identity");
    frame.Log("Prepare EF.CardData file.");
    const auto cardData = MakeCardInfo(card, job);
    RequireFits(*cardData, "EF.CardData");

    std::shared_ptr<FileCertificate> authentication;
    std::shared_ptr<FileCertificate> signature;
    for (const auto& entry : certificates) {
        const bool first = entry.type == 1;
        const char* label = first ? "EF.CertCHAuth" : "EF.CertCHSign";
        frame.Log(std::string("Prepare ") + label + " file.");
        const bytes certificate = CertificateOf(entry);
        auto file = MakeCertificate(card, first ? "C000C001" : "C000C002", CertificateFileRules, &certificate,
                                    std::nullopt);
        RequireFits(*file, label);
        (first ? authentication : signature) = std::move(file);
    }
    if (!authentication)
        authentication = MakeCertificate(card, "C000C001", CertificateFileRules, nullptr, std::nullopt);
    if (!signature)
        signature = MakeCertificate(card, "C000C002", CertificateFileRules, nullptr, std::nullopt);

    // The portrait is announced where it is written, but checked here.
    std::shared_ptr<FilePicture> portrait;
    if (job.Picture) {
        portrait = MakePicture(card, "CD00CD02", ToBytes(*job.Picture));
        RequireFits(*portrait, "EF.Portrait");
    }

    // PINs chosen here: the holder PIN when the job has none, then the
    // signature PIN and the PUK.
    const auto pinCh = MakePin(card, "02", PinChRules, 6, {1, 2, 1}, 8, 6,
                               pins.empty() ? GetRandomAlphanumeric(8) : pinValue);
    const auto pinSign = MakePin(card, "01", PinSignRules, 6, {1, 2, 1}, 8, 6, GetRandomAlphanumeric(8));
    const auto puk = MakePin(card, "05", PukRules, 6, {1, 2, 2}, 10, 10, GetRandomAlphanumeric(10));
    const auto devPerso = MakeSecretKey(card, "10", DevPersoRules, secrets.SorDevPerso.Enc, secrets.SorDevPerso.Mac);
    const auto devUser = MakeSecretKey(card, "0C", DeviceKeyRules, channel.Enc, channel.Mac);
    const auto environments = MakeEnvironments(card, true);

    const auto dfData = MakeFolder(card, "CD00");
    const auto dfCert = MakeFolder(card, "C000");
    frame.Write([&] {
        frame.DeleteFile("D003", "EF.SN");
        frame.CreateAndPersonalizeFile(sn, "EF.SN");
        // The blank chip already holds EF.DIR.
        frame.PersonalizeFile(dir, "EF.DIR");

        frame.CreateFolder(dfData, "DF.Data");
        frame.CreateAndPersonalizeFile(identity, "EF.Identity");
        if (portrait) {
            frame.Log("Prepare EF.Portrait file.");
            frame.CreateAndPersonalizeFile(portrait, "EF.Portrait");
        }
        frame.CreateAndPersonalizeFile(cardData, "EF.CardData");

        frame.CreateFolder(dfCert, "DF.Cert");
        frame.CreateAndPersonalizeFile(authentication, "EF.CertCHAuth");
        frame.CreateAndPersonalizeFile(signature, "EF.CertCHSign");

        // The holder PIN the job gives is announced; one chosen here is not.
        frame.CreateAndPersonalizeObject(pinCh, pins.empty() ? "" : "SDO.PinCH");
        frame.CreateAndPersonalizeObject(pinSign, "SDO.PinSign");
        frame.CreateAndPersonalizeObject(puk, "SDO.PUK");
        for (const auto& prepared : privateKeys) {
            frame.CreateObject(prepared.key, prepared.label);
            frame.Log("Personalize SDO.PrK* object.");
            frame.PersonalizeObject(prepared.key, "");
        }
        frame.CreateAndPersonalizeObject(devPerso, "SDO.DevPerso");
        frame.CreateAndPersonalizeObject(devUser, "SDO.DevUser");
        if (devAdmin)
            frame.CreateAndPersonalizeObject(devAdmin, "SDO.DevAdmin");
        frame.WriteEnvironments(environments);
    });
}

} // namespace Dov::Ziruvorozo::Terminal
