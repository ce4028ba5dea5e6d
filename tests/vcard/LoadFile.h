#pragma once

// The load file of a Java Card package as a card manager receives it in LOAD
// commands, and what the card checks of it before it keeps the package.

#include "tests/vcard/CardTlv.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// Tags of the package components (a CAP file's *.cap entries).
namespace CapComponent {
constexpr std::uint8_t kHeader = 1;
constexpr std::uint8_t kDirectory = 2;
constexpr std::uint8_t kApplet = 3;
constexpr std::uint8_t kImport = 4;
constexpr std::uint8_t kConstantPool = 5;
constexpr std::uint8_t kClass = 6;
constexpr std::uint8_t kMethod = 7;
constexpr std::uint8_t kStaticField = 8;
constexpr std::uint8_t kReferenceLocation = 9;
constexpr std::uint8_t kExport = 10;
} // namespace CapComponent

// The components in the order a load file carries them; Applet and Export
// may be left out, every other one must be there.
const std::vector<std::uint8_t>& LoadFileOrder();

// What the card keeps of a package.
struct LoadFileSummary {
    Bytes packageAid;
    std::vector<Bytes> imports; // AIDs of the packages it imports
    std::vector<Bytes> applets; // AIDs of the executable modules it declares
};

// Reads a load file data block: C4, its BER length and the components, each
// as its tag, a two-byte size and that many bytes, in LoadFileOrder with none
// twice and nothing after them. Of their content it checks what the card
// relies on: the Header's magic DECAFFED, format version 2.x and package AID
// (5 to 16 bytes), the Import component's packages and the Applet
// component's modules (count, AID lengths, install method offsets), each
// filling its component exactly. nullopt when anything does not hold.
std::optional<LoadFileSummary> ReadLoadFile(const Bytes& dataBlock);

} // namespace Dov::Ziruvorozo::Terminal::Vcard
