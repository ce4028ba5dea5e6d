#pragma once

#include "Terminal/Crypto/CryptoHelper.h"

#include <cstddef>

namespace Dov::Ziruvorozo::Terminal {

// Whether an RSA key's CRT components fill a card key object whose components
// are `componentLength` bytes each: none longer, and primes of the full length
// (a shorter key, padded with zero bytes, would sit in the object as a
// different key size than the object states).
bool RsaComponentsFit(const RSAPrivateComponents& key, std::size_t componentLength);

} // namespace Dov::Ziruvorozo::Terminal
