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
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Foundation/ChannelKeys.h"
#include "Terminal/Profiles/Configuration/CardLayout.h"
#include "Terminal/Profiles/Configuration/ConfigurationFrame.h"
#include "Terminal/Profiles/Configuration/ConfigurationSecrets.h"
#include "Terminal/Profiles/Configuration/JobCheck.h"
#include "Terminal/Profiles/Configuration/SharedSteps.h"
#include "Terminal/Profiles/SodRetrieval.h"

#include <optional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

using namespace Configuration;

namespace {

// The PKCS#15 contents every card of the family carries, byte for byte.
constexpr char OdContent[] = "A006300404027002A306300404027003A406300404027005A706300404027006A806300404027001";
constexpr char AodContent[] =
    "3027300B0C0750494E5369676E30003003040101A1133011030304C0500A0105020106020108800101"
    "302530090C0550494E434830003003040102A1133011030304C0500A0105020106020108800102"
    "302330070C0350554B30003003040105A1133011030304C2500A0105020106020108800105";
constexpr char PrkdContent[] =
    "302F30110C0943485369676E50724B030207803000300D04010103030620400201013000A10B3009300304010102020800"
    "302B300E0C06434850724B31030207803000300C040102030205600201023000A10B3009300304010202020800";
constexpr char CdContent[] =
    "3020300E0C0A4348436572745369676E300030040402C001A108300630040402C001"
    "301D300B0C0743484365727431300030040402C002A108300630040402C002"
    "301E300C0C084348436572744341300030040402C010A108300630040402C010";

// The same PKCS#15 set-up as the health card's, but with zero where the health card gives its
// information file and object directory short file identifiers of their own.
constexpr Pkcs15Contents Pkcs15{CiaInfoContent, OdContent,  AodContent, PrkdContent, SecretKeyDirectoryContent,
                                CdContent,      DataObjectDirectoryContent, 0, 0};

} // namespace

// Three phases run in order: the job checks, then every file and object built in memory, then the
// card commands inside frame.Write. A throw in the first two phases leaves the card unchanged,
// while a throw during writing keeps whatever was already sent.
void ConfigureDovEidCard(Card& card, const Job_Card_ContactChipData& job)
{
    ConfigurationFrame frame(card);

    // The whole job first: nothing is prepared, asked of the signing service
    // or sent before it has passed.
    const bytes serialDigits = SerialNumberDigits(job);
    // Certificate types 1, 2 and 6 are taken, matching the three slots below; a repeated type is
    // taken, not refused.
    const auto certificates =
        CertificateEntries(job, {{1, 2, 6}, ErrorCode::InvalidArgument, "Certificate type not known."});
    // This test also guards the later dereference of job.Picture when EF.Picture is built.
    if (!job.Picture || job.Picture->__size <= 0)
        throw TerminalException(ErrorCode::InvalidArgument, "Picture missing.", "Picture is needed for EF.Picture.");
    // Only an authentication certificate (type 1) needs the CA certificate (type 6), so a job with
    // just a signature certificate passes without one.
    bool hasAuthentication = false;
    bool hasCa = false;
    for (const auto& entry : certificates) {
        hasAuthentication |= entry.type == 1;
        hasCa |= entry.type == 6;
    }
    if (hasAuthentication && !hasCa)
        throw TerminalException(ErrorCode::InvalidConfiguration, "CA certificate missing");
    // Each PIN, key and device-key entry creates its object: the card would
    // refuse a second creation half-way, so a repeated type is refused here.
    const auto pins = PrepareHolderPins(card, PinEntries(job, PinTypes, Repeats::Refused));
    // An unknown private-key type is refused as ProfileDenied, where an unknown certificate type
    // gives InvalidArgument.
    const auto privateKeys = PrepareJobPrivateKeys(
        card, AsymmetricKeyEntries(job, {{1, 2}, ErrorCode::ProfileDenied, "Private key type not supported."},
                                   Repeats::Refused));
    const auto devAdmin = PrepareJobDevAdmin(card, SymmetricKeyEntries(job, SymmetricKeyTypes, Repeats::Refused));
    const ConfigurationSecrets secrets;
    const ChannelKeys channelKeys;
    const ChannelKeyPair& channel = channelKeys.DovEid;

    // Preparation: every file with its full content, in memory.
    frame.Log("Prepare EF.SN file.");
    const auto sn = MakeSerialNumberFile(card, serialDigits);
    frame.Log("Prepare EF.DIR file.");
    const auto dir = MakeFile(card, "2F00", PlainFileRules, ApplicationDirectoryContent);
    const Pkcs15Files pkcs15 = PreparePkcs15Files(frame, Pkcs15);
    frame.Log("Prepare EF.Identity file.");
    // Every identity field goes into the file; RequireFits then refuses content longer than the
    // file can take, still before any command.
    const auto identity = MakeIdentity(card, job, {AllIdentityFields.begin(), AllIdentityFields.end()});
    RequireFits(*identity, "EF.Identity");
    frame.Log("Prepare EF.Picture file.");
    const auto picture = MakePicture(card, "CD00CD02", ToBytes(*job.Picture));
    RequireFits(*picture, "EF.Picture");
    frame.Log("Prepare EF.CardInfo file.");
    const auto cardInfo = MakeCardInfo(card, job);
    RequireFits(*cardInfo, "EF.CardInfo");
    // Slot order fixes the index of each prepared certificate file: 0 is authentication, 1
    // signature and 2 CA, as the security object and the writing loop read them.
    const std::vector<CertificateSlot> slots{{1, "C000C001", "EF.CertCHAuth"},
                                             {2, "C000C002", "EF.CertCHSign"},
                                             {6, "C000C006", "EF.CertCHCA"}};
    // No fixed file size is passed here, where the health card passes 3072 bytes.
    const auto certificateFiles = PrepareCertificates(frame, certificates, slots, CertificateFileRules, std::nullopt);

    frame.Log("Prepare EF.SDO file.");
    // Every file the security object covers must be fully prepared before this call and left
    // unchanged after it, or the written files would no longer match the object's signature.
    const auto sod = MakeFile(card, "CD00CD10", DataFileRules,
                              RetrieveSod(sn->GetData(), identity->GetData(), picture->GetData(), cardInfo->GetData(),
                                          certificateFiles[0]->GetData(), certificateFiles[1]->GetData(),
                                          certificateFiles[2]->GetData()));
    // An oversized security object is refused after the signing service has answered, but still
    // before any card command.
    RequireFits(*sod, "EF.SOD");

    const auto devPerso = MakeSecretKey(card, "10", DevPersoRules, secrets.DevPerso.Enc, secrets.DevPerso.Mac);
    const auto devUser = MakeSecretKey(card, "0C", DeviceKeyRules, channel.Enc, channel.Mac);
    const auto environments = MakeEnvironments(card, true);
    // CD00 and C000 are the parent folders of the data files (CD00CD..) and the certificate files
    // (C000C0..) prepared above.
    const auto dfData = MakeFolder(card, "CD00");
    const auto dfCert = MakeFolder(card, "C000");

    frame.Write([&] {
        // The existing EF.SN (D003) is deleted before the prepared one is created and
        // personalised.
        frame.DeleteFile("D003", "EF.SN");
        frame.CreateAndPersonalizeFile(sn, "EF.SN");
        // The blank chip already holds EF.DIR.
        frame.PersonalizeFile(dir, "EF.DIR");
        WritePkcs15Files(frame, pkcs15);

        // Each folder is created before the files inside it, which would otherwise have no parent
        // on the card.
        frame.CreateFolder(dfData, "DF.Data");
        frame.CreateAndPersonalizeFile(identity, "EF.Identity");
        frame.CreateAndPersonalizeFile(picture, "EF.Picture");
        frame.CreateAndPersonalizeFile(cardInfo, "EF.CardInfo");
        frame.CreateAndPersonalizeFile(sod, "EF.SOD");

        frame.CreateFolder(dfCert, "DF.Cert");
        // certificateFiles[i] pairs with slots[i], so both vectors must keep the same order.
        for (std::size_t i = 0; i < slots.size(); ++i)
            frame.CreateAndPersonalizeFile(certificateFiles[i], slots[i].label);

        // Secret objects follow the files: PINs, the job's private keys, the three device keys,
        // then the security environments.
        WriteHolderPins(frame, pins);
        WriteJobPrivateKeys(frame, privateKeys);
        WriteDeviceKeys(frame, devPerso, devUser, devAdmin);
        frame.WriteEnvironments(environments);
    });
}

} // namespace Dov::Ziruvorozo::Terminal
