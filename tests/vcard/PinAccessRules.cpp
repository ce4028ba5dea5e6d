/*
 * Reads two things from a card image. ConditionsFor walks an access-rule string of mode bytes,
 * each followed by one condition byte per command bit set, and collects the condition for one
 * command bit. UserAuthenticationPin finds the PIN reference that a security environment names for
 * user authentication. When the image holds no such environment it falls back to fixed references
 * for environments 08, 0B and 0C.
 */
#include "tests/vcard/PinAccessRules.h"

#include <bitset>

namespace Dov::Ziruvorozo::Terminal::Vcard {

namespace {

constexpr std::uint32_t kEnvironmentClass = 0xBFFB00;
constexpr std::uint32_t kEnvironmentTemplate = 0x7B;
constexpr std::uint32_t kAuthenticationTemplate = 0xA4;
constexpr std::uint32_t kKeyReference = 0x83;
constexpr std::uint32_t kUsageQualifier = 0x95;
constexpr std::uint8_t kUserAuthentication = 0x08;
constexpr std::uint8_t kCommandBits = 0x7F;

std::size_t BitsSet(std::uint8_t byte) { return std::bitset<8>(byte).count(); }

} // namespace

// Bit 80 of a mode byte takes no condition byte. For the rule 83FF2783FF2D and modeBit 01, each
// mode 83 has bits 02 and 01 set, with FF for 02 and 27 for 01. The result is 27 2D, and for
// modeBit 02 it is FF FF. The result is empty when no mode has the bit, and nullopt when a mode
// announces more condition bytes than remain.
std::optional<Bytes> ConditionsFor(const Bytes& rules, std::uint8_t modeBit)
{
    Bytes conditions;
    std::size_t pos = 0;
    while (pos < rules.size()) {
        const std::uint8_t mode = rules[pos++];
        const std::size_t count = BitsSet(mode & kCommandBits);
        if (rules.size() - pos < count)
            return std::nullopt;
        // The condition bytes follow the mode bits from the highest down.
        if (mode & modeBit) {
            const std::uint8_t higher = static_cast<std::uint8_t>(mode & kCommandBits & ~((modeBit << 1) - 1));
            conditions.push_back(rules[pos + BitsSet(higher)]);
        }
        pos += count;
    }
    return conditions;
}

// Without the environment's SDO in the image, only 08, 0B and 0C give a reference. With it,
// nullopt follows when its 7B template is missing or will not parse.
std::optional<std::uint8_t> UserAuthenticationPin(const CardImage& image, std::uint8_t environment)
{
    const auto sdo = image.sdos.find(kEnvironmentClass | environment);
    if (sdo == image.sdos.end()) {
        switch (environment) {
        case 0x08: return 0x02;
        case 0x0B: return 0x01;
        case 0x0C: return 0x05;
        default: return std::nullopt;
        }
    }
    const Tlv* content = FindTlv(sdo->second.templates, kEnvironmentTemplate);
    const auto templates = content != nullptr ? ParseTlvs(content->value) : std::nullopt;
    if (!templates)
        return std::nullopt;
    // The first A4 template with a one-byte key reference and usage qualifier 08 decides;
    // templates with other tags, or A4 templates that do not parse, are skipped.
    for (const auto& crt : *templates) {
        if (crt.tag != kAuthenticationTemplate)
            continue;
        const auto parts = ParseTlvs(crt.value);
        const Tlv* reference = parts ? FindTlv(*parts, kKeyReference) : nullptr;
        const Tlv* usage = parts ? FindTlv(*parts, kUsageQualifier) : nullptr;
        if (reference != nullptr && usage != nullptr && reference->value.size() == 1 && usage->value == Bytes{kUserAuthentication})
            return reference->value[0];
    }
    return std::nullopt;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
