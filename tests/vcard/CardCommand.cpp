/*
 * Splits a raw command APDU into its four header bytes, its data and its Le, choosing among the
 * four command cases by how many bytes follow the header and, for the extended form, by a leading
 * zero byte. Word reads a big-endian two-byte length, and Slice copies a range whose bounds the
 * parser has already checked against the body length.
 */
#include "tests/vcard/CardCommand.h"

namespace Dov::Ziruvorozo::Terminal::Vcard {

namespace {

std::size_t Word(const Bytes& raw, std::size_t at)
{
    return static_cast<std::size_t>(raw[at]) << 8 | raw[at + 1];
}

Bytes Slice(const Bytes& raw, std::size_t from, std::size_t length)
{
    return Bytes(raw.begin() + static_cast<std::ptrdiff_t>(from),
                 raw.begin() + static_cast<std::ptrdiff_t>(from + length));
}

} // namespace

std::optional<CardCommand> ParseCommandApdu(const Bytes& raw, bool extendedLengths)
{
    if (raw.size() < 4)
        return std::nullopt;
    CardCommand c;
    c.cla = raw[0];
    c.ins = raw[1];
    c.p1 = raw[2];
    c.p2 = raw[3];
    const std::size_t body = raw.size() - 4;
    if (body == 0)
        return c; // case 1
    if (body == 1) {
        c.le = raw[4]; // case 2, short
        return c;
    }
    // A non-zero fifth byte is a short Lc. Example: 00A4000C02D003 has a body of 3 and an Lc of 2,
    // so body equals 1 + lc, data is D003 and there is no Le.
    if (raw[4] != 0) { // cases 3 and 4, short
        const std::size_t lc = raw[4];
        if (body != 1 + lc && body != 2 + lc)
            return std::nullopt;
        c.data = Slice(raw, 5, lc);
        if (body == 2 + lc)
            c.le = raw.back();
        return c;
    }
    // A leading zero byte opens the extended form.
    if (!extendedLengths || body < 3)
        return std::nullopt;
    c.extended = true;
    if (body == 3) {
        c.le = Word(raw, 5); // case 2, extended
        return c;
    }
    const std::size_t lc = Word(raw, 5);
    // An extended Lc of zero is refused, because in this form a zero would be read as the start of
    // an extended Le instead.
    if (lc == 0 || (body != 3 + lc && body != 5 + lc))
        return std::nullopt;
    c.data = Slice(raw, 7, lc);
    if (body == 5 + lc)
        c.le = Word(raw, raw.size() - 2);
    return c;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
