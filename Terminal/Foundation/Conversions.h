#pragma once

#include "Terminal/Foundation/SecureAllocator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// The byte string of the whole library: command and answer data, PIN values,
// key parts. Its memory is wiped when it is released.
using bytes = std::vector<std::uint8_t, SecureAllocator<std::uint8_t>>;

// How text and bytes correspond; other values are refused where a conversion happens.
enum class Encoding : std::int32_t {
    Raw = 0, // one character per byte, unchanged
    Hex = 1, // two hexadecimal digits per byte, high half first
};

// The RFC 4648 alphabet used by base64_encode.
extern const std::string base64_chars;

// Byte string to text; hexadecimal digits are upper-case.
std::string ToString(const bytes& data, Encoding encoding);
// Raw buffer to text; hexadecimal digits are lower-case.
std::string ToString(const std::uint8_t* data, std::uint64_t length, Encoding encoding);
// One byte; hexadecimal digits are lower-case.
std::string ToString(std::uint8_t value, Encoding encoding);
// High byte first, through the byte-string form (status words: "6A82").
std::string ToString(std::uint16_t value, Encoding encoding);

// `out` is emptied first; on a bad digit it keeps the bytes decoded before it.
void ToByteVector(const std::string& text, Encoding encoding, bytes& out);
bytes ToByteVector(const std::string& text, Encoding encoding);

// The value 0..15 of one hexadecimal digit of either case.
std::uint8_t ToByte(char digit);
// Exactly two digits in [begin, end).
std::uint8_t ToByte(const char* begin, const char* end);
// The whole text must be exactly two digits.
std::uint8_t ToByte(const std::string& text);

// Four hexadecimal digits; "FFFF" gives -1.
std::int16_t ToShort(const std::string& text);

std::string base64_encode(const std::uint8_t* data, std::uint32_t length);

// Readable form of a mangled name (typeid(...).name()).
std::string Demangle(const std::string& mangled);

// Adds one to a big-endian counter in place; all 0xFF wraps to zeros.
void Increment(bytes* counter);

} // namespace Dov::Ziruvorozo::Terminal
