/*
 * Decodes Base64 by shifting six bits per alphabet character into a group and emitting three bytes
 * each time four characters have been collected. A partial group left at the end is flushed as one
 * or two bytes.
 */
#include "Terminal/Foundation/Base64Decode.h"

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

std::string base64_decode(const std::string& encoded)
{
    std::string decoded;
    // Three bytes per four characters, plus room for a final partial group.
    decoded.reserve(encoded.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int count = 0;
    for (const char c : encoded) {
        const std::size_t value = base64_chars.find(c);
        if (c == '=' || c == '\0' || value == std::string::npos)
            break;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            decoded.push_back(static_cast<char>(group >> 16));
            decoded.push_back(static_cast<char>(group >> 8));
            decoded.push_back(static_cast<char>(group));
            group = 0;
            count = 0;
        }
    }
    // Two characters carry one byte and four bits to spare, three two bytes
    // and two bits.
    if (count == 2) {
        decoded.push_back(static_cast<char>(group >> 4));
    } else if (count == 3) {
        // Three characters give 18 bits. Shifting right by 10 keeps the top 8 bits as the first
        // byte, and shifting right by 2 gives the next 8, dropping the two spare bits.
        decoded.push_back(static_cast<char>(group >> 10));
        decoded.push_back(static_cast<char>(group >> 2));
    }
    return decoded;
}

} // namespace Dov::Ziruvorozo::Terminal
