#pragma once

// Status words and small encodings that the virtual card's command groups
// (transport, files, PINs and keys, security data objects) share.

#include "tests/vcard/CardTlv.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard::Applet {

constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kEndOfFile = 0x6282;
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
constexpr std::uint16_t kBlocked = 0x6983;
constexpr std::uint16_t kReferenceDataNotUsable = 0x6984;
constexpr std::uint16_t kConditionsNotSatisfied = 0x6985;
constexpr std::uint16_t kNoCurrentEf = 0x6986;
constexpr std::uint16_t kWrongData = 0x6A80;
constexpr std::uint16_t kFunctionNotSupported = 0x6A81;
constexpr std::uint16_t kFileNotFound = 0x6A82;
constexpr std::uint16_t kNoSpace = 0x6A84;
constexpr std::uint16_t kWrongP1P2 = 0x6A86;
constexpr std::uint16_t kReferenceNotFound = 0x6A88;
constexpr std::uint16_t kFileExists = 0x6A89;
constexpr std::uint16_t kLastOfChainExpected = 0x6883;
constexpr std::uint16_t kAuthenticationFailed = 0x6300;
constexpr std::uint16_t kSmNotSupported = 0x6882;
constexpr std::uint16_t kSmObjectsMissing = 0x6987;
constexpr std::uint16_t kSmObjectsIncorrect = 0x6988;
constexpr std::uint16_t kWrongOffset = 0x6B00;
constexpr std::uint16_t kInsNotSupported = 0x6D00;
constexpr std::uint16_t kClaNotSupported = 0x6E00;
constexpr std::uint16_t kNoPreciseDiagnosis = 0x6F00;

// Life-cycle states of the applet, as the applet status command reads and sets them.
constexpr std::uint8_t kNotInstalled = 0;
constexpr std::uint8_t kInstalled = 1;
constexpr std::uint8_t kConfigured = 2;
constexpr std::uint8_t kPersonalised = 3;
constexpr std::uint8_t kActivated = 4;
constexpr std::uint8_t kLocked = 5;

// The issuer security domain: the card manager that loads and installs packages.
inline Bytes IssuerSecurityDomain() { return {0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00, 0x00}; }

inline Bytes U16(std::uint16_t v)
{
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The compact access rule inside an A1 { 8C rule } template of `list`.
inline Bytes AccessRuleOf(const std::vector<Tlv>& list)
{
    auto a1 = FindTlv(list, 0xA1);
    if (a1 == nullptr)
        return {};
    auto inner = ParseTlvs(a1->value);
    if (!inner)
        return {};
    auto rule = FindTlv(*inner, 0x8C);
    return rule != nullptr ? rule->value : Bytes{};
}

inline Bytes AccessRuleTemplate(const Bytes& rule)
{
    return EncodeTlv(0xA1, EncodeTlv(0x8C, rule));
}

// The children of `data` when it is exactly one `tag` template.
inline std::optional<std::vector<Tlv>> SoleTemplate(const Bytes& data, std::uint32_t tag)
{
    auto outer = ParseTlvs(data);
    if (!outer || outer->size() != 1 || (*outer)[0].tag != tag)
        return std::nullopt;
    return ParseTlvs((*outer)[0].value);
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard::Applet
