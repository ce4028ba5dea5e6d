/*
 * Turns the job card's lists into typed, named entries and reads their values with presence and
 * size checks, so a configuration can refuse a job before its first card command. Select walks one
 * list in document order and reduces each entry's type to a number. It refuses types outside the
 * TypeRule and, under Repeats::Refused, repeated ones, and gives each entry a name for refusal
 * details. The value readers then check one entry at a time and throw a TerminalException naming
 * it. Entries point into the job's own lists, so the job must outlive the vectors returned here.
 */
#include "Terminal/Profiles/Configuration/JobCheck.h"

#include "Terminal/Card/File.h"
#include "Terminal/Profiles/Configuration/CardLayout.h"
#include "Terminal/Profiles/Configuration/KeyFit.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

namespace Dov::Ziruvorozo::Terminal::Configuration {

namespace {

// EF.SN's value comes from serial-number bytes 12 to 19: eight hex characters that decode to four
// bytes.
constexpr std::size_t SerialDigitsOffset = 12;
constexpr std::size_t SerialDigitsLength = 8;
constexpr std::size_t DeviceKeyLength = 16;

[[noreturn]] void Refuse(ErrorCode code, const std::string& message, const std::string& details)
{
    throw TerminalException(code, message, details);
}

[[noreturn]] void Refuse(const std::string& message, const std::string& details)
{
    Refuse(ErrorCode::InvalidArgument, message, details);
}

// A static empty list gives an absent job list the same lvalue type as a present one in the
// conditional, so neither is copied and entry pointers never point into a temporary.
template <typename Entry>
const std::vector<Entry>& Empty()
{
    static const std::vector<Entry> none;
    return none;
}

// Positions count from 1 and the name is built first, so either refusal can cite it; the type
// check comes before the repeat check.
template <typename Entry, typename TypeOf, typename TypeText>
std::vector<JobEntry<Entry>> Select(const std::vector<Entry>& list, const char* listName, const TypeRule& rule,
                                    Repeats repeats, TypeOf typeOf, TypeText typeText)
{
    std::vector<JobEntry<Entry>> selected;
    std::set<int> seen;
    std::size_t position = 0;
    for (const Entry& entry : list) {
        const int type = typeOf(entry);
        std::string name = std::string(listName) + " entry " + std::to_string(++position) + " (type \"" +
                           typeText(entry) + "\")";
        if (std::find(rule.accepted.begin(), rule.accepted.end(), type) == rule.accepted.end())
            Refuse(rule.code, rule.message, name + " is of a type this card does not take.");
        // Every type is recorded, even under Repeats::Taken. With Refused, types "1" then "01"
        // refuse the second entry, since both read as 1.
        if (!seen.insert(type).second && repeats == Repeats::Refused)
            Refuse("Duplicate entry.", name + " repeats the type of an earlier entry.");
        selected.push_back(JobEntry<Entry>{type, &entry, std::move(name)});
    }
    return selected;
}

template <typename Entry>
std::vector<JobEntry<Entry>> SelectByText(const std::vector<Entry>& list, const char* listName, const TypeRule& rule,
                                          Repeats repeats)
{
    return Select(list, listName, rule, repeats, [](const Entry& entry) { return TypeNumber(entry.type); },
                  [](const Entry& entry) { return entry.type; });
}

} // namespace

const TypeRule PinTypes{{1}, ErrorCode::ProfileDenied, "PIN type not supported."};
const TypeRule SymmetricKeyTypes{{3}, ErrorCode::ProfileDenied, "Symmetric key type not supported."};

// Only the low byte is kept: "257" gives 257 & 0xFF = 1, "-1" gives 255, and text with no leading
// digits gives 0, so the result is always 0 to 255.
int TypeNumber(const std::string& text)
{
    // atoi's reading (blanks, a sign, the leading digits) without its undefined overflow.
    return static_cast<int>(std::strtoll(text.c_str(), nullptr, 10) & 0xFF);
}

// An absent buffer or a size of zero or less reads as empty, which the value readers treat as
// missing.
bytes ToBytes(const xsd__hexBinary& value)
{
    if (value.__ptr == nullptr || value.__size <= 0)
        return {};
    return bytes(value.__ptr, value.__ptr + value.__size);
}

std::vector<CertificateEntry> CertificateEntries(const Job_Card_ContactChipData& job, const TypeRule& rule)
{
    return SelectByText(job.Certificates ? job.Certificates->Certificate
                                         : Empty<Job_Card_ContactChipData_Certificates_Certificate>(),
                        "Certificates", rule, Repeats::Taken);
}

std::vector<PinEntry> PinEntries(const Job_Card_ContactChipData& job, const TypeRule& rule, Repeats repeats)
{
    return SelectByText(job.Pins ? job.Pins->Pin : Empty<Job_Card_ContactChipData_Pins_Pin>(), "Pins", rule,
                        repeats);
}

std::vector<AsymmetricKeyEntry> AsymmetricKeyEntries(const Job_Card_ContactChipData& job, const TypeRule& rule,
                                                     Repeats repeats)
{
    return SelectByText(job.AsymmetricKeys ? job.AsymmetricKeys->AsymmetricKey
                                           : Empty<Job_Card_ContactChipData_AsymmetricKeys_AsymmetricKey>(),
                        "AsymmetricKeys", rule, repeats);
}

// A SymmetricKey type is a byte, not text: 0x83 reads as -125, so it never matches the accepted 3,
// and the entry name shows that signed number.
std::vector<SymmetricKeyEntry> SymmetricKeyEntries(const Job_Card_ContactChipData& job, const TypeRule& rule,
                                                   Repeats repeats)
{
    using Entry = Job_Card_ContactChipData_SymmetricKeys_SymmetricKey;
    // The type is a signed 8-bit number, compared as it stands.
    return Select(job.SymmetricKeys ? job.SymmetricKeys->SymmetricKey : Empty<Entry>(), "SymmetricKeys", rule,
                  repeats, [](const Entry& entry) { return static_cast<int>(static_cast<signed char>(entry.type)); },
                  [](const Entry& entry) { return std::to_string(static_cast<signed char>(entry.type)); });
}

// For example, a serial whose bytes 12 to 19 are "0012AB34" yields the bytes 00 12 AB 34. A serial
// under 20 bytes, or any non-hex character in that range, is refused.
bytes SerialNumberDigits(const Job_Card_ContactChipData& job)
{
    const bytes serial = ToBytes(job.SerialNumber);
    if (serial.size() < SerialDigitsOffset + SerialDigitsLength)
        Refuse("Serial number too short.", "SerialNumber holds " + std::to_string(serial.size()) +
                                               " bytes; its bytes 12 to 19 are needed.");
    const auto begin = serial.begin() + SerialDigitsOffset;
    const auto end = begin + SerialDigitsLength;
    if (!std::all_of(begin, end, [](std::uint8_t c) { return std::isxdigit(c) != 0; }))
        Refuse("Input value not supported.", "SerialNumber bytes 12 to 19 are not hexadecimal digits.");
    return ToByteVector(std::string(begin, end), Encoding::Hex);
}

bytes CertificateOf(const CertificateEntry& entry)
{
    bytes certificate = ToBytes(entry.entry->Certificate);
    if (certificate.empty())
        Refuse("Certificate missing.", entry.name + " holds no certificate.");
    return certificate;
}

// An absent InitialValue is refused first. The length bounds are inclusive, so the health PIN's 5
// to 10 takes a 5-byte value and refuses 11 bytes.
bytes PinValueOf(const PinEntry& entry, std::size_t minLength, std::size_t maxLength, const char* label)
{
    if (!entry.entry->InitialValue)
        Refuse("PIN value missing.", entry.name + " has no InitialValue.");
    bytes value = ToBytes(*entry.entry->InitialValue);
    if (value.size() < minLength || value.size() > maxLength)
        Refuse("PIN value does not fit.", entry.name + ": " + label + " takes " + std::to_string(minLength) + " to " +
                                              std::to_string(maxLength) + " bytes.");
    return value;
}

RSAPrivateComponents PrivateKeyOf(const AsymmetricKeyEntry& entry, std::size_t keyLength, const char* label)
{
    if (!entry.entry->PrivateKey)
        Refuse("Private key missing.", entry.name + " has no PrivateKey.");
    RSAPrivateComponents components;
    // Extraction errors keep their code and message, but their details are replaced by the entry's
    // name.
    try {
        // With no decryption key only a plain DER key is taken, as the card's import reads it.
        components = CryptoHelper::ExtractRSAPrivateComponents(ToBytes(*entry.entry->PrivateKey), bytes(), 0,
                                                               keyLength);
    } catch (const TerminalException& e) {
        Refuse(e.code, e.message, entry.name + ".");
    }
    // Each CRT component is half the key length: a 128-byte (1024-bit) object needs 64-byte
    // primes, and the refusal states keyLength * 8 bits.
    if (!RsaComponentsFit(components, keyLength / 2))
        Refuse("Key size not supported.", entry.name + ": " + label + " takes an RSA key of " +
                                              std::to_string(keyLength * 8) + " bits.");
    return components;
}

RSAPublicComponents PublicKeyOf(const AsymmetricKeyEntry& entry, std::size_t keyLength, const char* label)
{
    if (!entry.entry->PublicKey)
        Refuse("Public key missing.", entry.name + " has no PublicKey.");
    RSAPublicComponents components;
    try {
        components = CryptoHelper::ExtractRSAPublicComponents(ToBytes(*entry.entry->PublicKey));
    } catch (const TerminalException& e) {
        Refuse(e.code, e.message, entry.name + ".");
    }
    // The modulus must be exactly keyLength bytes, so a 256-byte object refuses a 128-byte key and
    // the reverse.
    if (components.Modulus.size() != keyLength)
        Refuse("Key size not supported.", entry.name + ": " + label + " takes an RSA key of " +
                                              std::to_string(keyLength * 8) + " bits.");
    return components;
}

DeviceKeyPair SymmetricKeyOf(const SymmetricKeyEntry& entry)
{
    // An absent EncKey or MacKey reads as empty and fails the size check, like a key of any length
    // other than 16.
    DeviceKeyPair pair{ToBytes(entry.entry->EncKey), ToBytes(entry.entry->MacKey)};
    if (pair.Enc.size() != DeviceKeyLength || pair.Mac.size() != DeviceKeyLength)
        Refuse("Key size not supported.", entry.name + ": EncKey and MacKey take 16 bytes each.");
    return pair;
}

void RequireFits(const File& file, const char* label)
{
    // The limit is the smaller of the file's size and MaxFileContent, so content must both fit the
    // file and be writable whole; content exactly at the limit passes.
    const std::size_t room = std::min<std::size_t>(file.GetSize(), MaxFileContent);
    if (file.GetData().size() > room)
        Refuse("Value does not fit its file.", std::string(label) + " takes at most " + std::to_string(room) +
                                                   " bytes; the job's value needs " +
                                                   std::to_string(file.GetData().size()) + ".");
}

} // namespace Dov::Ziruvorozo::Terminal::Configuration
