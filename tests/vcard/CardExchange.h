#pragma once

// Test helpers: one exchange with a virtual card, its answer split into the
// data and the status word.

#include "tests/vcard/VirtualCard.h"

#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Vcard::Testing {

struct Answer {
    Bytes data;
    std::uint16_t sw = 0;
};

inline Answer Split(const Bytes& raw)
{
    Answer a;
    a.sw = static_cast<std::uint16_t>((raw[raw.size() - 2] << 8) | raw.back());
    a.data.assign(raw.begin(), raw.end() - 2);
    return a;
}

inline Answer Tx(VirtualCard& card, const Bytes& apdu) { return Split(card.Transmit(apdu)); }
inline Answer Tx(VirtualCard& card, const std::string& hex) { return Tx(card, BytesOfHex(hex)); }

} // namespace Dov::Ziruvorozo::Terminal::Vcard::Testing
