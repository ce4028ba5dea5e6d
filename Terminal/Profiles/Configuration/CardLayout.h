#pragma once

#include "Terminal/Card/File.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Profiles/Configuration/ConfigurationSecrets.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Job_Card_ContactChipData;

namespace Dov::Ziruvorozo::Terminal {

class Card;
class FileCardInfo;
class FileCertificate;
class FileIdentity;
class FilePicture;
class Pin;
class PrivateKey;
class PublicKey;
class SecretKey;
class SecurityEnvironment;

namespace Configuration {

// The building blocks the blank-card configurations share: the access rules
// (compact ISO/IEC 7816-4 form, sent under tag 8C as they stand), the files
// and security data objects built in memory with the card as their command
// handler, and the security environments. Nothing here sends a command.

constexpr char PlainFileRules[] = "7BFFFFFFFFA600";
constexpr char DataFileRules[] = "7BADFFFFFFA6A67BFFFFFFFFAEA77BFFFFFFFFAFAD";
constexpr char CertificateFileRules[] = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF";
constexpr char KeyDirectoryRules[] = "7BFFFFFFFFA6007BFFFFFFFFBA007BFFFFFFFFAE00";
constexpr char FolderRules[] = "7AFFFFFFFFAD";
constexpr char DevPersoRules[] = "ABFF0201A7ABFFFFFFAD";
constexpr char DeviceKeyRules[] = "ABFF03A6A6ABFF04FFA7ABFF05FFAD";
constexpr char EnvironmentRules[] = "83FF2783FF2D";

// Contents more than one family carries byte for byte: the directory file
// naming the IAS-ECC application (eID and Sor cards), and the PKCS#15
// information, secret-key directory and data-object directory (eID and
// health cards).
constexpr char ApplicationDirectoryContent[] = "61114F0FC3253841395558054640153A149105";
constexpr char CiaInfoContent[] = "3029020101041400000000000000000000000030303030303834310C06494153454343030206C030003000";
constexpr char SecretKeyDirectoryContent[] =
    "301C300C0C0844657641646D696E3000300C04010A0302000102010A3000"
    "301B300B0C07446576557365723000300C04010C0302000102010C3000";
constexpr char DataObjectDirectoryContent[] = "301D30090C0545462E534E300030080C06494153454343A10630040402D003";

// The usage counters of every object the configurations build.
constexpr std::uint16_t UsageUnlimited = 0xFF00;
// The FCP file descriptor of a folder.
constexpr FileType Folder = static_cast<FileType>(0x38);

// The largest content one file can take: UPDATE BINARY addresses 15 bits of
// offset, so anything longer could not be written completely.
constexpr std::size_t MaxFileContent = 0x8000;

// An elementary file holding `content`, of the given size (its content's length when absent).
std::shared_ptr<File> MakeFile(Card& card, const std::string& path, const char* rules, const bytes& content,
                               std::optional<std::uint16_t> size = std::nullopt, std::uint8_t shortFileIdentifier = 0);
// The same with the content as hexadecimal text.
std::shared_ptr<File> MakeFile(Card& card, const std::string& path, const char* rules, const char* contentHex,
                               std::uint8_t shortFileIdentifier = 0);
std::shared_ptr<File> MakeFolder(Card& card, const std::string& path);

// EF.SN: 5A 0A 43 52 4F 00 00, the four bytes, FF.
std::shared_ptr<File> MakeSerialNumberFile(Card& card, const bytes& serialDigits, std::uint8_t shortFileIdentifier = 0);

// A holder text of the job and the identity record's setter that takes it.
using IdentityField = std::pair<std::string* Job_Card_ContactChipData::*, void (FileIdentity::*)(const std::string&)>;
// All thirteen holder texts, in the record's order.
extern const std::array<IdentityField, 13> AllIdentityFields;

// EF.Identity ("CD00CD01", 260 bytes) with the job's texts of `fields`, each
// only when the job carries it, in the order given.
std::shared_ptr<FileIdentity> MakeIdentity(Card& card, const Job_Card_ContactChipData& job,
                                           const std::vector<IdentityField>& fields);
// EF.CardInfo ("CD00CD03", 260 bytes) from the job's card number, issue and
// expiration dates, issuer and issuing state.
std::shared_ptr<FileCardInfo> MakeCardInfo(Card& card, const Job_Card_ContactChipData& job);
// A picture file sized to its record (the picture's length plus 4), serialised.
std::shared_ptr<FilePicture> MakePicture(Card& card, const std::string& path, const bytes& picture);
// A certificate file of the given size holding the certificate (serialised),
// or empty when none is given; `size` absent sizes it to the certificate plus 4.
std::shared_ptr<FileCertificate> MakeCertificate(Card& card, const std::string& path, const char* rules,
                                                 const bytes* certificate, std::optional<std::uint16_t> size);

std::shared_ptr<Pin> MakePin(Card& card, const std::string& name, const char* rules, std::uint8_t tries,
                             const std::array<std::uint8_t, 3>& creation, std::uint8_t maxLength,
                             std::uint8_t minLength, const bytes& value);
std::shared_ptr<PrivateKey> MakePrivateKey(Card& card, const std::string& name, const char* rules,
                                           std::int16_t keyLength, std::uint8_t keyKind);
std::shared_ptr<PublicKey> MakePublicKey(Card& card, const std::string& name, const char* rules,
                                         std::int16_t keyLength);
// A 16-byte device key object holding both keys.
std::shared_ptr<SecretKey> MakeSecretKey(Card& card, const std::string& name, const char* rules,
                                         const bytes& encKey, const bytes& macKey);

// Puts an RSA key's CRT components into a private-key object.
void SetComponents(PrivateKey& key, const RSAPrivateComponents& components);

// The security environments SE#1 to SE#15 with their creation bytes and, from
// SE#6 on, their templates; SE#11 and SE#12 only when asked for.
std::vector<std::shared_ptr<SecurityEnvironment>> MakeEnvironments(Card& card, bool withElevenAndTwelve);

} // namespace Configuration
} // namespace Dov::Ziruvorozo::Terminal
