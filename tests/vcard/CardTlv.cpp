/*
 * Encodes and decodes the small BER-TLV subset the card uses: tags of up to four bytes packed into
 * one integer, and lengths in the short, 81 and 82 forms. ReadTag and ReadLength each advance a
 * shared position and return nullopt rather than read past the end. ParseTlvs walks a buffer with
 * them to split it into top-level elements, which FindTlv then searches in order.
 */
#include "tests/vcard/CardTlv.h"

namespace Dov::Ziruvorozo::Terminal::Vcard {

Bytes EncodeTag(std::uint32_t tag)
{
    Bytes out;
    bool started = false;
    // Leading zero bytes of the integer are skipped, but the lowest byte is always written. So
    // 0x00 encodes as 00 and 0xBF8101 as BF 81 01.
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto b = static_cast<std::uint8_t>(tag >> shift);
        if (b != 0 || started || shift == 0) {
            out.push_back(b);
            started = true;
        }
    }
    return out;
}

Bytes EncodeLength(std::size_t length)
{
    // Examples: 127 gives 7F, 200 gives 81 C8, and 300 gives 82 01 2C.
    if (length < 0x80)
        return {static_cast<std::uint8_t>(length)};
    if (length <= 0xFF)
        return {0x81, static_cast<std::uint8_t>(length)};
    return {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

void AppendTlv(Bytes& out, std::uint32_t tag, const Bytes& value)
{
    auto t = EncodeTag(tag);
    auto l = EncodeLength(value.size());
    out.insert(out.end(), t.begin(), t.end());
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), value.begin(), value.end());
}

Bytes EncodeTlv(std::uint32_t tag, const Bytes& value)
{
    Bytes out;
    AppendTlv(out, tag, value);
    return out;
}

std::optional<std::uint32_t> ReadTag(const Bytes& data, std::size_t& pos)
{
    if (pos >= data.size())
        return std::nullopt;
    std::uint32_t tag = data[pos++];
    // A first byte with all five low bits set announces more tag bytes. Each following byte with
    // bit 8 set asks for another, for example 9F 1F or BF 81 01.
    if ((tag & 0x1F) == 0x1F) {
        for (int n = 0;; ++n) {
            // At most three bytes follow the first, so the packed tag fits in 32 bits. A fourth
            // continuation byte, or data ending mid-tag, gives nullopt.
            if (pos >= data.size() || n == 3)
                return std::nullopt;
            std::uint8_t b = data[pos++];
            tag = (tag << 8) | b;
            if ((b & 0x80) == 0)
                break;
        }
    }
    return tag;
}

std::optional<std::size_t> ReadLength(const Bytes& data, std::size_t& pos)
{
    if (pos >= data.size())
        return std::nullopt;
    std::uint8_t first = data[pos++];
    if (first < 0x80)
        return first;
    if (first == 0x81) {
        if (pos + 1 > data.size())
            return std::nullopt;
        return data[pos++];
    }
    if (first == 0x82) {
        if (pos + 2 > data.size())
            return std::nullopt;
        std::size_t l = (static_cast<std::size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        return l;
    }
    // Any other long-form first byte, such as 80, 83 or 84, is not accepted.
    return std::nullopt;
}

std::optional<std::vector<Tlv>> ParseTlvs(const Bytes& data)
{
    std::vector<Tlv> list;
    std::size_t pos = 0;
    while (pos < data.size()) {
        auto tag = ReadTag(data, pos);
        if (!tag)
            return std::nullopt;
        auto length = ReadLength(data, pos);
        // The length is compared against the bytes left after the length field, which cannot
        // overflow. An element claiming more than remains makes the whole parse fail.
        if (!length || *length > data.size() - pos)
            return std::nullopt;
        list.push_back({*tag, Bytes(data.begin() + static_cast<std::ptrdiff_t>(pos),
                                    data.begin() + static_cast<std::ptrdiff_t>(pos + *length))});
        pos += *length;
    }
    return list;
}

const Tlv* FindTlv(const std::vector<Tlv>& list, std::uint32_t tag)
{
    for (const auto& t : list)
        if (t.tag == tag)
            return &t;
    return nullptr;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
