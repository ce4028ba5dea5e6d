/*
 * Draws a requested number of characters from the 62-character alphabet using OpenSSL random
 * bytes, refilling a 32-byte pool as often as needed and skipping bytes that would bias the
 * modulo.
 */
#include "Terminal/Profiles/Configuration/RandomAlphanumeric.h"

#include "Terminal/Foundation/TerminalException.h"

#include <openssl/rand.h>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr std::size_t AlphabetSize = 62;
// The largest multiple of the alphabet's size that a byte can hold.
constexpr unsigned Accepted = 256 / AlphabetSize * AlphabetSize;

} // namespace

const char alphanum[63] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bytes GetRandomAlphanumeric(std::size_t length)
{
    bytes value;
    value.reserve(length);
    bytes pool(32);
    while (value.size() < length) {
        // Any result other than 1 throws InternalError, so no partial value is ever returned.
        if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1)
            throw TerminalException(ErrorCode::InternalError, "Unable to generate random bytes.");
        for (std::uint8_t drawn : pool) {
            if (value.size() == length)
                break;
            // Example: byte 70 gives alphanum[70 % 62], that is '8'; byte 250 is skipped and a
            // later byte takes its place.
            if (drawn < Accepted)
                value.push_back(static_cast<std::uint8_t>(alphanum[drawn % AlphabetSize]));
        }
    }
    return value;
}

} // namespace Dov::Ziruvorozo::Terminal
