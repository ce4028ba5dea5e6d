#pragma once

#include "Terminal/Crypto/CryptoHelper.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/Job/PersoInterfaceH.h"
#include "Terminal/Profiles/Configuration/ConfigurationSecrets.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

class File;

namespace Configuration {

// The checks that let a configuration refuse a job before it sends its first
// command. Every refusal is a TerminalException whose details name the job
// entry at fault (never a secret value): the code and message of a refused
// type are those the configurations have always given; the other refusals are
// -4 with a message of their own.

// The type of a certificate, PIN or asymmetric-key entry: the C library's atoi
// of its text, compared in its low eight bits (" 1", "01" and "257" are 1).
int TypeNumber(const std::string& text);

bytes ToBytes(const xsd__hexBinary& value);

// One entry of a job list, in document order, with its type as compared.
template <typename Entry>
struct JobEntry {
    int type;
    const Entry* entry;
    // "Pins entry 2 (type "1")", for the details of a refusal.
    std::string name;
};

// The types a list accepts, and how any other is refused.
struct TypeRule {
    std::vector<int> accepted;
    ErrorCode code;
    const char* message;
};

using CertificateEntry = JobEntry<Job_Card_ContactChipData_Certificates_Certificate>;
using PinEntry = JobEntry<Job_Card_ContactChipData_Pins_Pin>;
using AsymmetricKeyEntry = JobEntry<Job_Card_ContactChipData_AsymmetricKeys_AsymmetricKey>;
using SymmetricKeyEntry = JobEntry<Job_Card_ContactChipData_SymmetricKeys_SymmetricKey>;

// What a family does with a second entry of a type a list already holds.
enum class Repeats {
    // Refused with -4 "Duplicate entry.": the entry would create its object a
    // second time, which the card refuses half-way through the writing.
    Refused,
    // Taken as the family defines it: the later value replaces the earlier
    // one, or the object is written again.
    Taken,
};

// The entries of each list (an absent list is an empty one), in document
// order, each of a type the rule accepts. Every family takes a later
// certificate in place of an earlier one of its type; the other lists say
// how they take a repeated type.
std::vector<CertificateEntry> CertificateEntries(const Job_Card_ContactChipData& job, const TypeRule& rule);
std::vector<PinEntry> PinEntries(const Job_Card_ContactChipData& job, const TypeRule& rule, Repeats repeats);
std::vector<AsymmetricKeyEntry> AsymmetricKeyEntries(const Job_Card_ContactChipData& job, const TypeRule& rule,
                                                     Repeats repeats);
std::vector<SymmetricKeyEntry> SymmetricKeyEntries(const Job_Card_ContactChipData& job, const TypeRule& rule,
                                                   Repeats repeats);

// The type rules the families share.
extern const TypeRule PinTypes;          // 1
extern const TypeRule SymmetricKeyTypes; // 3

// Bytes 12 to 19 of the serial number, eight hexadecimal characters, as the
// four bytes EF.SN holds.
bytes SerialNumberDigits(const Job_Card_ContactChipData& job);

// The entry's certificate; an empty one is refused.
bytes CertificateOf(const CertificateEntry& entry);
// The entry's initial value, of a length the PIN object takes.
bytes PinValueOf(const PinEntry& entry, std::size_t minLength, std::size_t maxLength, const char* label);
// The entry's private key read as a DER RSA key whose components fill a key
// object of `keyLength` bytes (128 or 256).
RSAPrivateComponents PrivateKeyOf(const AsymmetricKeyEntry& entry, std::size_t keyLength, const char* label);
// The entry's public key (DER SubjectPublicKeyInfo) with a modulus of `keyLength` bytes.
RSAPublicComponents PublicKeyOf(const AsymmetricKeyEntry& entry, std::size_t keyLength, const char* label);
// The entry's two keys, 16 bytes each.
DeviceKeyPair SymmetricKeyOf(const SymmetricKeyEntry& entry);

// A prepared file's content must fit its size and be writable whole.
void RequireFits(const File& file, const char* label);

} // namespace Configuration
} // namespace Dov::Ziruvorozo::Terminal
