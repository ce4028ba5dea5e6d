#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// The card keeps plain byte vectors; tests compare them with the library's
// self-wiping ones as they are.
inline bool operator==(const bytes& library, const std::vector<std::uint8_t>& card)
{
    return std::equal(library.begin(), library.end(), card.begin(), card.end());
}
inline bool operator==(const std::vector<std::uint8_t>& card, const bytes& library) { return library == card; }
inline bool operator!=(const bytes& library, const std::vector<std::uint8_t>& card) { return !(library == card); }
inline bool operator!=(const std::vector<std::uint8_t>& card, const bytes& library) { return !(library == card); }

} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Terminal::Vcard {

using Bytes = std::vector<std::uint8_t>;

// One BER-TLV element. The tag keeps its bytes packed into an integer
// (BF 81 01 is 0xBF8101), which is how the card addresses its objects.
struct Tlv {
    std::uint32_t tag = 0;
    Bytes value;
};

// The card's own minimal BER-TLV code, kept apart from the library on purpose:
// the card judges what the library sends, it must not share its bugs.
Bytes EncodeTag(std::uint32_t tag);
Bytes EncodeLength(std::size_t length);
Bytes EncodeTlv(std::uint32_t tag, const Bytes& value);
void AppendTlv(Bytes& out, std::uint32_t tag, const Bytes& value);

// Reads one tag at `pos` (advancing it); nullopt when the data end inside it.
std::optional<std::uint32_t> ReadTag(const Bytes& data, std::size_t& pos);
// Reads one length field (short form, 81 xx, 82 xx xx); nullopt otherwise.
std::optional<std::size_t> ReadLength(const Bytes& data, std::size_t& pos);
// Splits data into its top-level elements; nullopt when any element is malformed
// or runs past the end.
std::optional<std::vector<Tlv>> ParseTlvs(const Bytes& data);
// First element with the tag, or nullptr.
const Tlv* FindTlv(const std::vector<Tlv>& list, std::uint32_t tag);

} // namespace Dov::Ziruvorozo::Terminal::Vcard
