/*
 * Builds in memory the files, PIN, key and security-environment objects that a blank-card
 * configuration writes. Each object is bound to the card and carries access rules decoded from
 * hexadecimal text. A file's size comes from the caller, from its content's length, or, for record
 * files, from the value length plus RecordOverhead. Any size beyond 16 bits throws before an
 * object is made. Identity and card-info files are filled through tables that pair a job member
 * with a setter, and the environments come from the fixed Environments table.
 */
#include "Terminal/Profiles/Configuration/CardLayout.h"

#include "Terminal/Apdu/BerTlvObject.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Card/SecurityEnvironment.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/Job/PersoInterfaceH.h"

namespace Dov::Ziruvorozo::Terminal::Configuration {

namespace {

// The fixed size of the identity and card-info files, whatever the length of the texts put into
// them.
constexpr std::uint16_t RecordFileSize = 260;
// The record's tag and a BER length of up to three bytes.
constexpr std::size_t RecordOverhead = 4;

// Every factory passes its rules text through here, so each rule string must be valid hexadecimal.
bytes Rules(const char* hex)
{
    return ToByteVector(hex, Encoding::Hex);
}

// The message names the path and the length but never the content.
[[noreturn]] void TooLarge(const std::string& path, std::size_t length)
{
    throw TerminalException(ErrorCode::InvalidArgument, "Value does not fit its file.",
                            "File " + path + ": " + std::to_string(length) + " bytes exceed a file's 16-bit size.");
}

// Gives the record's file size: the value length plus the tag and length bytes.
std::uint16_t RecordSize(const std::string& path, std::size_t valueLength)
{
    // Compares against 0xFFFF minus the overhead, so the addition below cannot wrap. For example,
    // 65531 bytes give a size of 65535, while 65532 bytes throw and report 65536.
    if (valueLength > 0xFFFF - RecordOverhead)
        TooLarge(path, valueLength + RecordOverhead);
    return static_cast<std::uint16_t>(valueLength + RecordOverhead);
}

// One environment's creation bytes and optional template, both as hexadecimal text.
struct EnvironmentSpec {
    const char* creation;
    const char* templateHex; // null: none
};

constexpr char Template6[] = "A40980018C8301109501C0";
constexpr char Template7[] = "A40980018C83010C9501C0A40A80019E5F4C0100950180";
constexpr char Template8[] = "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830102950108";
constexpr char Template11[] = "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830101950108";
constexpr char Template12[] = "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830105950108";
constexpr char Template13[] = "A40980018C83010A9501C0A40A80019E5F4C0101950180";
// The creation value used for SE#6, SE#7 and SE#13.
constexpr char AllSlots[] = "0102030405";

// SE#1 to SE#15, in this order.
constexpr EnvironmentSpec Environments[15] = {
    {"01", nullptr},          {"02", nullptr},        {"03", nullptr},         {"04", nullptr},
    {"05", nullptr},          {AllSlots, Template6},  {AllSlots, Template7},   {"03", Template8},
    {"04", Template7},        {"04", Template8},      {"04", Template11},      {"04", Template12},
    {AllSlots, Template13},   {"03", Template13},     {"04", Template13},
};

} // namespace

// Each entry pairs a job member, a string pointer that is null when the job lacks the text, with
// the FileIdentity setter that takes it. MakeIdentity skips null members, so callers can pass this
// whole table or any subset of it.
const std::array<IdentityField, 13> AllIdentityFields{{
    {&Job_Card_ContactChipData::FirstName, &FileIdentity::SetFirstName},
    {&Job_Card_ContactChipData::LastName, &FileIdentity::SetLastName},
    {&Job_Card_ContactChipData::BirthDate, &FileIdentity::SetBirthDate},
    {&Job_Card_ContactChipData::BirthPlace, &FileIdentity::SetBirthPlace},
    {&Job_Card_ContactChipData::Gender, &FileIdentity::SetGender},
    {&Job_Card_ContactChipData::Residence, &FileIdentity::SetResidence},
    {&Job_Card_ContactChipData::Oib, &FileIdentity::SetOib},
    {&Job_Card_ContactChipData::Employer, &FileIdentity::SetEmployer},
    {&Job_Card_ContactChipData::Department, &FileIdentity::SetDepartment},
    {&Job_Card_ContactChipData::Function, &FileIdentity::SetFunction},
    {&Job_Card_ContactChipData::ReferenceNumber, &FileIdentity::SetReferenceNumber},
    {&Job_Card_ContactChipData::Additional, &FileIdentity::SetAdditional},
    {&Job_Card_ContactChipData::Nationality, &FileIdentity::SetNationality},
}};

std::shared_ptr<File> MakeFile(Card& card, const std::string& path, const char* rules, const bytes& content,
                               std::optional<std::uint16_t> size, std::uint8_t shortFileIdentifier)
{
    // Only a size taken from the content is checked here; an explicit size is used as given, even
    // when it differs from the content's length. For example, 70000 bytes with no size throw,
    // while the same bytes with size 4096 pass.
    if (!size && content.size() > 0xFFFF)
        TooLarge(path, content.size());
    auto file = std::make_shared<File>(card, path, FileType::TransparentEF, shortFileIdentifier, Rules(rules),
                                       size ? *size : static_cast<std::uint16_t>(content.size()));
    // The content is only attached here; writing it to the card is left to the caller.
    file->SetData(content);
    return file;
}

// This hex overload always sizes the file to its decoded content.
std::shared_ptr<File> MakeFile(Card& card, const std::string& path, const char* rules, const char* contentHex,
                               std::uint8_t shortFileIdentifier)
{
    return MakeFile(card, path, rules, ToByteVector(contentHex, Encoding::Hex), std::nullopt, shortFileIdentifier);
}

std::shared_ptr<File> MakeFolder(Card& card, const std::string& path)
{
    // A folder has size 0, no short identifier and the fixed folder rules.
    return std::make_shared<File>(card, path, Folder, 0, Rules(FolderRules), 0);
}

std::shared_ptr<File> MakeSerialNumberFile(Card& card, const bytes& serialDigits, std::uint8_t shortFileIdentifier)
{
    // The value is three fixed bytes, two zero bytes, the serial digits and a closing FF. With
    // four digits the value is 10 bytes, and the TLV under tag 5A is 12 bytes, which is also the
    // file's size.
    bytes value{0x43, 0x52, 0x4F, 0x00, 0x00};
    value.insert(value.end(), serialDigits.begin(), serialDigits.end());
    value.push_back(0xFF);
    BerTlvObject tlv;
    tlv.AddTLV("5A", value);
    return MakeFile(card, "D003", PlainFileRules, tlv.data, std::nullopt, shortFileIdentifier);
}

std::shared_ptr<FileIdentity> MakeIdentity(Card& card, const Job_Card_ContactChipData& job,
                                           const std::vector<IdentityField>& fields)
{
    // Fixed path and fixed 260-byte size, however many fields are set.
    auto identity = std::make_shared<FileIdentity>(card, "CD00CD01", FileType::TransparentEF, 0,
                                                   Rules(DataFileRules), RecordFileSize);
    // The setters run in the order of `fields`; a member the job leaves null calls no setter.
    for (const auto& [member, setter] : fields)
        if (const std::string* text = job.*member)
            ((*identity).*setter)(*text);
    return identity;
}

std::shared_ptr<FileCardInfo> MakeCardInfo(Card& card, const Job_Card_ContactChipData& job)
{
    auto info = std::make_shared<FileCardInfo>(card, "CD00CD03", FileType::TransparentEF, 0, Rules(DataFileRules),
                                               RecordFileSize);
    // The same member-and-setter pairing as IdentityField, here with FileCardInfo setters.
    const std::pair<std::string* Job_Card_ContactChipData::*, void (FileCardInfo::*)(const std::string&)> fields[] = {
        {&Job_Card_ContactChipData::CardNumber, &FileCardInfo::SetCardNumber},
        {&Job_Card_ContactChipData::IssueDate, &FileCardInfo::SetIssueDate},
        {&Job_Card_ContactChipData::ExpirationDate, &FileCardInfo::SetExpirationDate},
        {&Job_Card_ContactChipData::Issuer, &FileCardInfo::SetIssuer},
        {&Job_Card_ContactChipData::IssuingState, &FileCardInfo::SetIssuingState},
    };
    for (const auto& [member, setter] : fields)
        if (const std::string* text = job.*member)
            ((*info).*setter)(*text);
    return info;
}

std::shared_ptr<FilePicture> MakePicture(Card& card, const std::string& path, const bytes& picture)
{
    // RecordSize throws before anything is built when the picture cannot fit in 16 bits.
    auto file = std::make_shared<FilePicture>(card, path, FileType::TransparentEF, 0, Rules(DataFileRules),
                                              RecordSize(path, picture.size()));
    // The picture is set first and then serialised, so the file's data is ready to write.
    file->SetPicture(picture);
    file->SerializeData();
    return file;
}

std::shared_ptr<FileCertificate> MakeCertificate(Card& card, const std::string& path, const char* rules,
                                                 const bytes* certificate, std::optional<std::uint16_t> size)
{
    // An explicit size wins. Otherwise the size is the certificate's length plus 4 (1200 bytes
    // give 1204), or just the 4 overhead bytes when there is no certificate.
    if (!size)
        size = certificate ? RecordSize(path, certificate->size()) : static_cast<std::uint16_t>(RecordOverhead);
    auto file = std::make_shared<FileCertificate>(card, path, FileType::TransparentEF, 0, Rules(rules), *size);
    // Without a certificate the file's data stays empty, which PersonalizeFile writes with no
    // command.
    if (certificate) {
        file->SetCertificateData(*certificate);
        file->SerializeData();
    }
    return file;
}

std::shared_ptr<Pin> MakePin(Card& card, const std::string& name, const char* rules, std::uint8_t tries,
                             const std::array<std::uint8_t, 3>& creation, std::uint8_t maxLength,
                             std::uint8_t minLength, const bytes& value)
{
    // `tries` is passed for both counter arguments.
    auto pin = std::make_shared<Pin>(card, name, Rules(rules), tries, tries, UsageUnlimited, UsageUnlimited);
    // The three creation bytes go, in order, to the three proprietary fields.
    pin->SetProprietary01(creation[0]);
    pin->SetProprietary02(creation[1]);
    pin->SetProprietary03(creation[2]);
    pin->SetMaxLength(maxLength);
    pin->SetMinLength(minLength);
    pin->SetValue(value);
    return pin;
}

std::shared_ptr<PrivateKey> MakePrivateKey(Card& card, const std::string& name, const char* rules,
                                           std::int16_t keyLength, std::uint8_t keyKind)
{
    return std::make_shared<PrivateKey>(card, name, Rules(rules), keyLength, keyKind, UsageUnlimited, UsageUnlimited);
}

std::shared_ptr<PublicKey> MakePublicKey(Card& card, const std::string& name, const char* rules, std::int16_t keyLength)
{
    return std::make_shared<PublicKey>(card, name, Rules(rules), keyLength, UsageUnlimited, UsageUnlimited);
}

std::shared_ptr<SecretKey> MakeSecretKey(Card& card, const std::string& name, const char* rules,
                                         const bytes& encKey, const bytes& macKey)
{
    // The key length is always 16, whatever the lengths of the two keys given.
    auto key = std::make_shared<SecretKey>(card, name, Rules(rules), 16, UsageUnlimited, UsageUnlimited);
    key->SetEncKey(encKey);
    key->SetMacKey(macKey);
    return key;
}

// Copies only the five CRT components into the key.
void SetComponents(PrivateKey& key, const RSAPrivateComponents& components)
{
    key.SetP(components.P);
    key.SetQ(components.Q);
    key.SetQInv(components.QInv);
    key.SetDP(components.DP);
    key.SetDQ(components.DQ);
}

// Names each environment by its number as one hexadecimal byte, so 11 becomes "0B". Without SE#11
// and SE#12 the result holds 13 environments instead of 15.
std::vector<std::shared_ptr<SecurityEnvironment>> MakeEnvironments(Card& card, bool withElevenAndTwelve)
{
    std::vector<std::shared_ptr<SecurityEnvironment>> environments;
    for (int number = 1; number <= 15; ++number) {
        if (!withElevenAndTwelve && (number == 11 || number == 12))
            continue;
        // Environments is indexed from zero, hence number - 1.
        const EnvironmentSpec& spec = Environments[number - 1];
        auto environment = std::make_shared<SecurityEnvironment>(
            card, ToString(bytes{static_cast<std::uint8_t>(number)}, Encoding::Hex), Rules(EnvironmentRules),
            ToByteVector(spec.creation, Encoding::Hex));
        // SE#1 to SE#5 have no template, so they are only created and never personalised.
        if (spec.templateHex)
            environment->SetTemplate(ToByteVector(spec.templateHex, Encoding::Hex));
        environments.push_back(std::move(environment));
    }
    return environments;
}

} // namespace Dov::Ziruvorozo::Terminal::Configuration
