#pragma once

#include "tests/vcard/CardTlv.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// One command APDU as the card reads it off the wire.
struct CardCommand {
    std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;
    std::optional<std::size_t> le; // as encoded: 0 stands for the most its form can say
    bool extended = false;         // Lc and Le came in the three-byte (extended) form

    // Bytes the host is ready to take: an absent Le means 256; a zero Le
    // means 256 in the short form and 65536 in the extended form.
    std::size_t Expected() const
    {
        if (!le)
            return 256;
        if (*le == 0)
            return extended ? 65536 : 256;
        return *le;
    }
};

// Reads the four command cases of ISO/IEC 7816-3 in the short form and, when
// `extendedLengths` allows it, in the extended form. nullopt for a length
// field that does not match what follows (the card answers 6700).
std::optional<CardCommand> ParseCommandApdu(const Bytes& raw, bool extendedLengths);

} // namespace Dov::Ziruvorozo::Terminal::Vcard
