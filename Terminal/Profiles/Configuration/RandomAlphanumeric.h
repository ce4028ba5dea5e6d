#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstddef>

namespace Dov::Ziruvorozo::Terminal {

// The 62 characters a PIN chosen by a configuration is made of: the digits,
// the upper-case and the lower-case letters, in this order.
extern const char alphanum[63];

// `length` characters of alphanum drawn from OpenSSL's generator, each with
// the same chance (random bytes of 248 and above are drawn again, so the
// modulo takes no character more often than another). The result is a PIN
// value: it lives in wiped memory and is never shown or logged. -1 when the
// generator fails.
bytes GetRandomAlphanumeric(std::size_t length);

} // namespace Dov::Ziruvorozo::Terminal
