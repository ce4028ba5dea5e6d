/*
 * Converts between byte strings and text in Raw or Hex encoding, parses hexadecimal bytes and
 * 16-bit values, encodes Base64, demangles type names and increments big-endian counters. Failures
 * throw TerminalException: InvalidArgument for bad input and InternalError when demangling fails.
 * The byte-string ToString writes upper-case hex, while the pointer and single-byte overloads
 * write lower-case.
 */
#include "Terminal/Foundation/Conversions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

const std::string base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789+/";

namespace {

const char upperDigits[] = "0123456789ABCDEF";
const char lowerDigits[] = "0123456789abcdef";

[[noreturn]] void Refuse(const char* message)
{
    throw TerminalException(ErrorCode::InvalidArgument, message);
}

std::string Convert(const std::uint8_t* data, std::uint64_t length, Encoding encoding, const char* digits)
{
    // Empty data returns before the encoding is checked, so an unsupported encoding is refused
    // only for non-empty data.
    if (length == 0)
        return std::string();
    std::string text;
    switch (encoding) {
    case Encoding::Raw:
        text.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        return text;
    case Encoding::Hex:
        text.reserve(static_cast<std::size_t>(length) * 2);
        for (std::uint64_t i = 0; i < length; ++i) {
            // The high nibble comes first, so the byte 0x3C becomes "3C" (or "3c" with the
            // lower-case digits).
            text += digits[data[i] >> 4];
            text += digits[data[i] & 0x0F];
        }
        return text;
    }
    // This is reached only for an Encoding value other than Raw or Hex.
    Refuse("Encoding not supported.");
}

} // namespace

std::string ToString(const bytes& data, Encoding encoding)
{
    return Convert(data.data(), data.size(), encoding, upperDigits);
}

std::string ToString(const std::uint8_t* data, std::uint64_t length, Encoding encoding)
{
    return Convert(data, length, encoding, lowerDigits);
}

std::string ToString(std::uint8_t value, Encoding encoding)
{
    if (encoding == Encoding::Hex)
        return std::string{lowerDigits[value >> 4], lowerDigits[value & 0x0F]};
    if (encoding == Encoding::Raw)
        return std::string(1, static_cast<char>(value));
    Refuse("Encoding not supported.");
}

std::string ToString(std::uint16_t value, Encoding encoding)
{
    // The high byte goes first and the text comes from the byte-string overload, so 0x6A82 gives
    // "6A82" in upper case.
    const bytes data{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
    return ToString(data, encoding);
}

void ToByteVector(const std::string& text, Encoding encoding, bytes& out)
{
    out.clear();
    // As in Convert, empty text returns before the encoding is checked.
    if (text.empty())
        return;
    switch (encoding) {
    case Encoding::Hex: {
        // An odd length is refused before any digit is decoded, so `out` is still empty.
        if (text.size() % 2 != 0)
            Refuse("Input size different than expected.");
        out.reserve(text.size() / 2);
        const char* p = text.data();
        for (std::size_t i = 0; i < text.size(); i += 2)
            out.push_back(ToByte(p + i, p + i + 2));
        return;
    }
    case Encoding::Raw:
        out.assign(text.begin(), text.end());
        return;
    }
    Refuse("Encoding not supported.");
}

bytes ToByteVector(const std::string& text, Encoding encoding)
{
    bytes out;
    ToByteVector(text, encoding, out);
    return out;
}

std::uint8_t ToByte(char digit)
{
    if (digit >= '0' && digit <= '9')
        return static_cast<std::uint8_t>(digit - '0');
    if (digit >= 'A' && digit <= 'F')
        return static_cast<std::uint8_t>(digit - 'A' + 10);
    if (digit >= 'a' && digit <= 'f')
        return static_cast<std::uint8_t>(digit - 'a' + 10);
    Refuse("Input value not supported.");
}

std::uint8_t ToByte(const char* begin, const char* end)
{
    // Exactly two characters are required. A null pointer is refused before it is dereferenced.
    if (begin == nullptr || end - begin != 2)
        Refuse("Input size different than expected.");
    return static_cast<std::uint8_t>((ToByte(begin[0]) << 4) | ToByte(begin[1]));
}

std::uint8_t ToByte(const std::string& text)
{
    return ToByte(text.data(), text.data() + text.size());
}

std::int16_t ToShort(const std::string& text)
{
    if (text.size() != 4)
        Refuse("Input size different than expected.");
    // The 16 bits are reinterpreted as signed. For example, "8000" gives 0x8000, which is -32768.
    const std::uint16_t bits = static_cast<std::uint16_t>(
        (ToByte(text.data(), text.data() + 2) << 8) | ToByte(text.data() + 2, text.data() + 4));
    return static_cast<std::int16_t>(bits);
}

std::string base64_encode(const std::uint8_t* data, std::uint32_t length)
{
    std::string text;
    // Four characters for each started triple; a length of 4 reserves (4+2)/3*4 = 8.
    text.reserve((static_cast<std::size_t>(length) + 2) / 3 * 4);
    std::uint32_t i = 0;
    // Because i never exceeds length, the unsigned subtraction cannot wrap, and the loop stops
    // when fewer than three bytes remain.
    for (; length - i >= 3; i += 3) {
        const std::uint32_t triple = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text += base64_chars[(triple >> 18) & 0x3F];
        text += base64_chars[(triple >> 12) & 0x3F];
        text += base64_chars[(triple >> 6) & 0x3F];
        text += base64_chars[triple & 0x3F];
    }
    const std::uint32_t rest = length - i;
    // One leftover byte gives two characters, its 8 bits with zero fill, followed by "==". Two
    // leftover bytes give three characters and one "=".
    if (rest == 1) {
        const std::uint32_t triple = data[i] << 16;
        text += base64_chars[(triple >> 18) & 0x3F];
        text += base64_chars[(triple >> 12) & 0x3F];
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t triple = (data[i] << 16) | (data[i + 1] << 8);
        text += base64_chars[(triple >> 18) & 0x3F];
        text += base64_chars[(triple >> 12) & 0x3F];
        text += base64_chars[(triple >> 6) & 0x3F];
        text += '=';
    }
    return text;
}

std::string Demangle(const std::string& mangled)
{
    int status = 0;
    // __cxa_demangle returns a buffer allocated with malloc, so std::free releases it on every
    // path, including the throw below.
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !readable)
        throw TerminalException(ErrorCode::InternalError, "__cxa_demangle error.");
    return std::string(readable.get());
}

void Increment(bytes* counter)
{
    if (counter == nullptr || counter->empty())
        throw TerminalException(ErrorCode::InvalidArgument, std::string());
    // Starting from the last byte, each 0xFF becomes 0x00 and carries, and the first other byte is
    // incremented. For example, {0x01,0xFF,0xFF} becomes {0x02,0x00,0x00}.
    for (auto it = counter->rbegin(); it != counter->rend(); ++it) {
        if (*it != 0xFF) {
            ++*it;
            return;
        }
        *it = 0x00;
    }
}

} // namespace Dov::Ziruvorozo::Terminal
