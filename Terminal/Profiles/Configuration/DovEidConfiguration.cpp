// The eID card: serial number, the directory file, the PKCS#15 files, the
// holder's identity, picture and card information, the document security
// object signed by the signing service over those, three certificate files,
// the holder, signature and unblocking PINs, two RSA keys, the device keys and
// fifteen security environments.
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
#include "Terminal/Profiles/SodRetrieval.h"

#include <optional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

using namespace Configuration;

namespace {

// The directory and PKCS#15 contents every card of the family carries, byte for byte.
constexpr char DirContent[] = "61114F0FC3253841395558054640153A149105";
constexpr char CiaInfoContent[] = "3029020101041400000000000000000000000030303030303834310C06494153454343030206C030003000";
constexpr char OdContent[] = "A006300404027002A306300404027003A406300404027005A706300404027006A806300404027001";
constexpr char AodContent[] =
    "3027300B0C0750494E5369676E30003003040101A1133011030304C0500A0105020106020108800101"
    "302530090C0550494E434830003003040102A1133011030304C0500A0105020106020108800102"
    "302330070C0350554B30003003040105A1133011030304C2500A0105020106020108800105";
constexpr char PrkdContent[] =
    "302F30110C0943485369676E50724B030207803000300D04010103030620400201013000A10B3009300304010102020800"
    "302B300E0C06434850724B31030207803000300C040102030205600201023000A10B3009300304010202020800";
constexpr char SkdContent[] =
    "301C300C0C0844657641646D696E3000300C04010A0302000102010A3000"
    "301B300B0C07446576557365723000300C04010C0302000102010C3000";
constexpr char CdContent[] =
    "3020300E0C0A4348436572745369676E300030040402C001A108300630040402C001"
    "301D300B0C0743484365727431300030040402C002A108300630040402C002"
    "301E300C0C084348436572744341300030040402C010A108300630040402C010";
constexpr char DcodContent[] = "301D30090C0545462E534E300030080C06494153454343A10630040402D003";

constexpr char PinChRules[] = "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD";
constexpr char PinSignRules[] = "F3A9A9BCA6A7F3FFFFB8AEAD";
constexpr char PukRules[] = "F3A9A7BCA6A7F3FFADB8AEAD";
constexpr char PrKAuthRules[] = "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD";
constexpr char PrKSignRules[] = "FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD";
constexpr std::int16_t RsaKeyLength = 256;

// A certificate file of the job, or an empty one.
struct CertificateSlot {
    int type;
    const char* path;
    const char* label;
    std::shared_ptr<FileCertificate> file;
};

struct PreparedKey {
    std::string label;
    std::shared_ptr<PrivateKey> key;
};

} // namespace

void ConfigureDovEidCard(Card& card, const Job_Card_ContactChipData& job)
{
    ConfigurationFrame frame(card);

    // The whole job first: nothing is prepared, asked of the signing service
    // or sent before it has passed.
    const bytes serialDigits = SerialNumberDigits(job);
    const auto certificates =
        CertificateEntries(job, {{1, 2, 6}, ErrorCode::InvalidArgument, "Certificate type not known."});
    if (!job.Picture || job.Picture->__size <= 0)
        throw TerminalException(ErrorCode::InvalidArgument, "Picture missing.", "Picture is needed for EF.Picture.");
    bool hasAuthentication = false;
    bool hasCa = false;
    for (const auto& entry : certificates) {
        hasAuthentication |= entry.type == 1;
        hasCa |= entry.type == 6;
    }
    if (hasAuthentication && !hasCa)
        throw TerminalException(ErrorCode::InvalidConfiguration, "CA certificate missing");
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
    const ChannelKeyPair& channel = ChannelKeys::Instance().DovEid;

    // Preparation: every file with its full content, in memory.
    frame.Log("Prepare EF.SN file.");
    const auto sn = MakeSerialNumberFile(card, serialDigits);
    frame.Log("Prepare EF.DIR file.");
    const auto dir = MakeFile(card, "2F00", PlainFileRules, DirContent);
    frame.Log("Prepare EF.CIAInfo file.");
    const auto ciaInfo = MakeFile(card, "5032", PlainFileRules, CiaInfoContent);
    frame.Log("Prepare EF.OD file.");
    const auto od = MakeFile(card, "5031", PlainFileRules, OdContent);
    frame.Log("Prepare EF.AOD file.");
    const auto aod = MakeFile(card, "7001", PlainFileRules, AodContent);
    frame.Log("Prepare EF.PrKD file.");
    const auto prkd = MakeFile(card, "7002", KeyDirectoryRules, PrkdContent);
    frame.Log("Prepare EF.SKD file.");
    const auto skd = MakeFile(card, "7003", PlainFileRules, SkdContent);
    frame.Log("Prepare EF.CD file.");
    const auto cd = MakeFile(card, "7005", KeyDirectoryRules, CdContent);
    frame.Log("Prepare and personalize EF.DCOD file.");
    const auto dcod = MakeFile(card, "7006", PlainFileRules, DcodContent);

    frame.Log("Prepare EF.Identity file.");
    const auto identity = MakeIdentity(card, job, {AllIdentityFields.begin(), AllIdentityFields.end()});
    RequireFits(*identity, "EF.Identity");
    frame.Log("Prepare EF.Picture file.");
    const auto picture = MakePicture(card, "CD00CD02", ToBytes(*job.Picture));
    RequireFits(*picture, "EF.Picture");
    frame.Log("Prepare EF.CardInfo file.");
    const auto cardInfo = MakeCardInfo(card, job);
    RequireFits(*cardInfo, "EF.CardInfo");

    std::vector<CertificateSlot> slots{{1, "C000C001", "EF.CertCHAuth", nullptr},
                                       {2, "C000C002", "EF.CertCHSign", nullptr},
                                       {6, "C000C006", "EF.CertCHCA", nullptr}};
    for (const auto& entry : certificates)
        for (auto& slot : slots)
            if (slot.type == entry.type) {
                frame.Log(std::string("Prepare ") + slot.label + " file.");
                const bytes certificate = CertificateOf(entry);
                slot.file = MakeCertificate(card, slot.path, CertificateFileRules, &certificate, std::nullopt);
                RequireFits(*slot.file, slot.label);
            }
    for (auto& slot : slots)
        if (!slot.file)
            slot.file = MakeCertificate(card, slot.path, CertificateFileRules, nullptr, std::nullopt);

    frame.Log("Prepare EF.SDO file.");
    const auto sod = MakeFile(card, "CD00CD10", DataFileRules,
                              RetrieveSod(sn->GetData(), identity->GetData(), picture->GetData(), cardInfo->GetData(),
                                          slots[0].file->GetData(), slots[1].file->GetData(),
                                          slots[2].file->GetData()));
    RequireFits(*sod, "EF.SOD");

    // The security data objects, with the values they will be written with.
    const auto pinCh = MakePin(card, "02", PinChRules, 6, {1, 2, 1}, 8, 6,
                               pins.empty() ? GetRandomAlphanumeric(8) : pinValue);
    const auto pinSign = MakePin(card, "01", PinSignRules, 6, {1, 2, 1}, 8, 6, GetRandomAlphanumeric(8));
    const auto puk = MakePin(card, "05", PukRules, 6, {1, 2, 2}, 10, 10, GetRandomAlphanumeric(10));
    const auto devPerso = MakeSecretKey(card, "10", DevPersoRules, secrets.DevPerso.Enc, secrets.DevPerso.Mac);
    const auto devUser = MakeSecretKey(card, "0C", DeviceKeyRules, channel.Enc, channel.Mac);
    const auto environments = MakeEnvironments(card, true);

    const auto dfData = MakeFolder(card, "CD00");
    const auto dfCert = MakeFolder(card, "C000");
    frame.Write([&] {
        frame.DeleteFile("D003", "EF.SN");
        frame.CreateAndPersonalizeFile(sn, "EF.SN");
        // The blank chip already holds EF.DIR.
        frame.PersonalizeFile(dir, "EF.DIR");
        frame.CreateAndPersonalizeFile(ciaInfo, "EF.CIAInfo");
        frame.CreateAndPersonalizeFile(od, "EF.OD");
        frame.CreateAndPersonalizeFile(aod, "EF.AOD");
        frame.CreateAndPersonalizeFile(prkd, "EF.PrKD");
        frame.CreateAndPersonalizeFile(skd, "EF.SKD");
        frame.CreateAndPersonalizeFile(cd, "EF.CD");
        frame.Log("Create and personalize EF.DCOD file.");
        card.Create<File>(dcod);
        frame.PersonalizeFile(dcod, "EF.DCOD");

        frame.CreateFolder(dfData, "DF.Data");
        frame.CreateAndPersonalizeFile(identity, "EF.Identity");
        frame.CreateAndPersonalizeFile(picture, "EF.Picture");
        frame.CreateAndPersonalizeFile(cardInfo, "EF.CardInfo");
        frame.CreateAndPersonalizeFile(sod, "EF.SOD");

        frame.CreateFolder(dfCert, "DF.Cert");
        for (const auto& slot : slots)
            frame.CreateAndPersonalizeFile(slot.file, slot.label);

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
