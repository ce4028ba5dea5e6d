/*
 * Implements steps that several card families share, each split into a Prepare half that builds
 * card objects in memory, logging and checking them, and a Write half that creates and
 * personalizes those objects through the frame. The halves hand over prepared objects by
 * shared_ptr, so a family calls every Prepare function before its frame.Write and calls the Write
 * functions inside it in its own order. Nothing is sent to the card by the Prepare functions apart
 * from what the Make helpers and the card's Get might do.
 */
#include "Terminal/Profiles/Configuration/SharedSteps.h"

#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Profiles/Configuration/RandomAlphanumeric.h"

namespace Dov::Ziruvorozo::Terminal::Configuration {

namespace {

constexpr char PinChRules[] = "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD";
constexpr char PinSignRules[] = "F3A9A9BCA6A7F3FFFFB8AEAD";
constexpr char PukRules[] = "F3A9A7BCA6A7F3FFADB8AEAD";
constexpr char PrKAuthRules[] = "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD";
constexpr char PrKSignRules[] = "FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD";
constexpr std::int16_t RsaKeyLength = 256;

} // namespace

Pkcs15Files PreparePkcs15Files(ConfigurationFrame& frame, const Pkcs15Contents& contents)
{
    Card& card = frame.GetCard();
    Pkcs15Files files;
    frame.Log("Prepare EF.CIAInfo file.");
    // Only EF.CIAInfo and EF.OD receive a short file identifier; the other five files are made
    // without one.
    files.ciaInfo = MakeFile(card, "5032", PlainFileRules, contents.ciaInfo, contents.ciaInfoShortFileIdentifier);
    frame.Log("Prepare EF.OD file.");
    files.od = MakeFile(card, "5031", PlainFileRules, contents.od, contents.odShortFileIdentifier);
    frame.Log("Prepare EF.AOD file.");
    files.aod = MakeFile(card, "7001", PlainFileRules, contents.aod);
    frame.Log("Prepare EF.PrKD file.");
    // EF.PrKD and EF.CD take KeyDirectoryRules, while the other five files take PlainFileRules.
    files.prkd = MakeFile(card, "7002", KeyDirectoryRules, contents.prkd);
    frame.Log("Prepare EF.SKD file.");
    files.skd = MakeFile(card, "7003", PlainFileRules, contents.skd);
    frame.Log("Prepare EF.CD file.");
    files.cd = MakeFile(card, "7005", KeyDirectoryRules, contents.cd);
    frame.Log("Prepare and personalize EF.DCOD file.");
    files.dcod = MakeFile(card, "7006", PlainFileRules, contents.dcod);
    return files;
}

void WritePkcs15Files(ConfigurationFrame& frame, const Pkcs15Files& files)
{
    frame.CreateAndPersonalizeFile(files.ciaInfo, "EF.CIAInfo");
    frame.CreateAndPersonalizeFile(files.od, "EF.OD");
    frame.CreateAndPersonalizeFile(files.aod, "EF.AOD");
    frame.CreateAndPersonalizeFile(files.prkd, "EF.PrKD");
    frame.CreateAndPersonalizeFile(files.skd, "EF.SKD");
    frame.CreateAndPersonalizeFile(files.cd, "EF.CD");
    // EF.DCOD is created directly through the card and then personalized as an already created
    // file, so it gets its own log line instead of going through CreateAndPersonalizeFile.
    frame.Log("Create and personalize EF.DCOD file.");
    frame.GetCard().Create<File>(files.dcod);
    frame.PersonalizeCreatedFile(files.dcod, "EF.DCOD");
}

std::vector<std::shared_ptr<FileCertificate>> PrepareCertificates(ConfigurationFrame& frame,
                                                                  const std::vector<CertificateEntry>& entries,
                                                                  const std::vector<CertificateSlot>& slots,
                                                                  const char* rules,
                                                                  std::optional<std::uint16_t> fixedSize)
{
    Card& card = frame.GetCard();
    // Every slot starts null, and files[i] always belongs to slots[i], so callers pair the result
    // with their slots by index.
    std::vector<std::shared_ptr<FileCertificate>> files(slots.size());
    // An entry whose type matches no slot is skipped; when two entries share a slot's type, the
    // later one replaces the file made for the earlier one.
    for (const auto& entry : entries)
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (slots[i].type == entry.type) {
                frame.Log(std::string("Prepare ") + slots[i].label + " file.");
                const bytes certificate = CertificateOf(entry);
                files[i] = MakeCertificate(card, slots[i].path, rules, &certificate, fixedSize);
                RequireFits(*files[i], slots[i].label);
            }
    // Slots left without a job certificate get an empty file made with null contents, so callers
    // can still create a file for every slot.
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (!files[i])
            files[i] = MakeCertificate(card, slots[i].path, rules, nullptr, fixedSize);
    return files;
}

HolderPins PrepareHolderPins(Card& card, const std::vector<PinEntry>& pins)
{
    bytes holder;
    // With several entries the last value wins; with none, holder stays empty and is not used.
    for (const auto& entry : pins)
        holder = PinValueOf(entry, 6, 8, "SDO.PinCH");
    HolderPins out;
    out.holderFromJob = !pins.empty();
    // The holder PIN takes the job's value or 8 random characters; the signature PIN always takes
    // 8 and the PUK 10, drawn in that order because of the statement order.
    out.holder = MakePin(card, "02", PinChRules, 6, {1, 2, 1}, 8, 6,
                         out.holderFromJob ? holder : GetRandomAlphanumeric(8));
    out.signature = MakePin(card, "01", PinSignRules, 6, {1, 2, 1}, 8, 6, GetRandomAlphanumeric(8));
    out.unblocking = MakePin(card, "05", PukRules, 6, {1, 2, 2}, 10, 10, GetRandomAlphanumeric(10));
    return out;
}

void WriteHolderPins(ConfigurationFrame& frame, const HolderPins& pins)
{
    // An empty label writes the holder PIN unannounced, which is the case when it was drawn at
    // random.
    frame.CreateAndPersonalizeObject(pins.holder, pins.holderFromJob ? "SDO.PinCH" : "");
    frame.CreateAndPersonalizeObject(pins.signature, "SDO.PinSign");
    frame.CreateAndPersonalizeObject(pins.unblocking, "SDO.PUK");
}

std::vector<JobPrivateKey> PrepareJobPrivateKeys(Card& card, const std::vector<AsymmetricKeyEntry>& keys)
{
    std::vector<JobPrivateKey> prepared;
    for (const auto& entry : keys) {
        // Any type other than 1 is treated as the signature key. Example: type 2 gives label
        // SDO.PrKCHSign, path "02", PrKSignRules and key kind 1.
        const bool authentication = entry.type == 1;
        const char* label = authentication ? "SDO.PrKCHAuth" : "SDO.PrKCHSign";
        auto key = MakePrivateKey(card, authentication ? "01" : "02", authentication ? PrKAuthRules : PrKSignRules,
                                  RsaKeyLength, authentication ? 0 : 1);
        SetComponents(*key, PrivateKeyOf(entry, RsaKeyLength, label));
        prepared.push_back({label, std::move(key)});
    }
    return prepared;
}

void WriteJobPrivateKeys(ConfigurationFrame& frame, const std::vector<JobPrivateKey>& keys)
{
    for (const auto& prepared : keys) {
        // The label is named only at creation; the key content is written under the single generic
        // log line with an empty label.
        frame.CreateObject(prepared.key, prepared.label);
        frame.Log("Personalize SDO.PrK* object.");
        frame.PersonalizeObject(prepared.key, "");
    }
}

std::shared_ptr<SecretKey> PrepareJobDevAdmin(Card& card, const std::vector<SymmetricKeyEntry>& keys)
{
    std::shared_ptr<SecretKey> devAdmin;
    // Each entry builds a new key at "0A", so the last entry wins; with no entries the result
    // stays null, and WriteDeviceKeys then skips SDO.DevAdmin.
    for (const auto& entry : keys) {
        const DeviceKeyPair pair = SymmetricKeyOf(entry);
        devAdmin = MakeSecretKey(card, "0A", DeviceKeyRules, pair.Enc, pair.Mac);
    }
    return devAdmin;
}

void WriteDeviceKeys(ConfigurationFrame& frame, const std::shared_ptr<SecretKey>& devPerso,
                     const std::shared_ptr<SecretKey>& devUser, const std::shared_ptr<SecretKey>& devAdmin)
{
    frame.CreateAndPersonalizeObject(devPerso, "SDO.DevPerso");
    frame.CreateAndPersonalizeObject(devUser, "SDO.DevUser");
    // SDO.DevPerso and SDO.DevUser are always written, and SDO.DevAdmin follows them only when the
    // job supplied one.
    if (devAdmin)
        frame.CreateAndPersonalizeObject(devAdmin, "SDO.DevAdmin");
}

} // namespace Dov::Ziruvorozo::Terminal::Configuration
