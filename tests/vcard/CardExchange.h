#pragma once

// Test helpers: one exchange with a virtual card, its answer split into the
// data and the status word.

#include "tests/vcard/VirtualCard.h"

#include <cstddef>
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

// A command with data (Lc) and, unless `le` is false, Le 00.
inline Answer TxData(VirtualCard& card, const std::string& header, const Bytes& data, bool le = true)
{
    Bytes cmd = BytesOfHex(header);
    cmd.push_back(static_cast<std::uint8_t>(data.size()));
    cmd.insert(cmd.end(), data.begin(), data.end());
    if (le)
        cmd.push_back(0x00);
    return Split(card.Transmit(cmd));
}

// Sends as the library's card does: chained pieces of 255 bytes, then GET
// RESPONSE while the card announces more. A piece the card refuses ends the
// exchange with its answer.
inline Answer Exchange(VirtualCard& card, const std::string& header, const Bytes& data)
{
    Bytes h = BytesOfHex(header);
    std::size_t offset = 0;
    while (data.size() - offset > 255) {
        Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(offset), data.begin() + static_cast<std::ptrdiff_t>(offset + 255));
        Bytes chained = h;
        chained[0] |= 0x10;
        auto a = TxData(card, HexOf(chained), piece);
        if (a.sw != 0x9000)
            return a;
        offset += 255;
    }
    auto a = TxData(card, header, Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset), data.end()));
    while ((a.sw >> 8) == 0x61) {
        auto more = Tx(card, "00C00000" + HexOf({static_cast<std::uint8_t>(a.sw)}));
        a.data.insert(a.data.end(), more.data.begin(), more.data.end());
        a.sw = more.sw;
    }
    return a;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard::Testing
