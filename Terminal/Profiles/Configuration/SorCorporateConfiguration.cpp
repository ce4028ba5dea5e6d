// The Sor corporate staff card, also the Tav card's layout: serial number and
// directory file, the holder's identity, portrait and card data, two
// certificate files, the holder, signature and unblocking PINs, the job's RSA
// keys, the device keys and fifteen security environments.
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

#include <optional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

using namespace Configuration;

namespace {

// The holder texts a staff card carries: no place of birth, residence,
// employer, department or function.
std::vector<IdentityField> StaffIdentityFields()
{
    std::vector<IdentityField> fields;
    for (std::size_t index : {0, 1, 2, 4, 6, 10, 11, 12})
        fields.push_back(AllIdentityFields[index]);
    return fields;
}

} // namespace

void ConfigureSorCorporateCard(Card& card, const Job_Card_ContactChipData& job)
{
    ConfigurationFrame frame(card);

    // The whole job first: nothing is sent before it has passed.
    const bytes serialDigits = SerialNumberDigits(job);
    const auto certificates =
        CertificateEntries(job, {{1, 2}, ErrorCode::InvalidArgument, "Certificate type not known."});
    // Each PIN, key and device-key entry creates its object: the card would
    // refuse a second creation half-way, so a repeated type is refused here.
    const auto pins = PrepareHolderPins(card, PinEntries(job, PinTypes, Repeats::Refused));
    const auto privateKeys = PrepareJobPrivateKeys(
        card, AsymmetricKeyEntries(job, {{1, 2}, ErrorCode::ProfileDenied, "Private key type not supported."},
                                   Repeats::Refused));
    const auto devAdmin = PrepareJobDevAdmin(card, SymmetricKeyEntries(job, SymmetricKeyTypes, Repeats::Refused));
    const ConfigurationSecrets secrets;
    const ChannelKeys channelKeys;
    const ChannelKeyPair& channel = channelKeys.SorCorporate;

    // Preparation, in memory.
    frame.Log("Prepare EF.SN file.");
    const auto sn = MakeSerialNumberFile(card, serialDigits);
    frame.Log("Prepare EF.DIR file.");
    const auto dir = MakeFile(card, "2F00", PlainFileRules, ApplicationDirectoryContent);
    frame.Log("Prepare EF.Identity file.");
    const auto identity = MakeIdentity(card, job, StaffIdentityFields());
    RequireFits(*identity, "EF.Identity");
    frame.Log("Prepare EF.CardData file.");
    const auto cardData = MakeCardInfo(card, job);
    RequireFits(*cardData, "EF.CardData");
    const std::vector<CertificateSlot> slots{{1, "C000C001", "EF.CertCHAuth"}, {2, "C000C002", "EF.CertCHSign"}};
    const auto certificateFiles = PrepareCertificates(frame, certificates, slots, CertificateFileRules, std::nullopt);
    // The portrait is announced where it is written, but checked here.
    std::shared_ptr<FilePicture> portrait;
    if (job.Picture) {
        portrait = MakePicture(card, "CD00CD02", ToBytes(*job.Picture));
        RequireFits(*portrait, "EF.Portrait");
    }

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
        for (std::size_t i = 0; i < slots.size(); ++i)
            frame.CreateAndPersonalizeFile(certificateFiles[i], slots[i].label);

        WriteHolderPins(frame, pins);
        WriteJobPrivateKeys(frame, privateKeys);
        WriteDeviceKeys(frame, devPerso, devUser, devAdmin);
        frame.WriteEnvironments(environments);
    });
}

} // namespace Dov::Ziruvorozo::Terminal
