#pragma once

#include "tests/vcard/CardTlv.h"

#include <cstddef>
#include <optional>

// The card's secure-messaging cryptography, written straight on OpenSSL's EVP
// interface and sharing nothing with the card library's helpers, so that the
// two sides of a channel check each other. Key and block sizes are the
// caller's to get right: a size OpenSSL refuses throws std::runtime_error.
namespace Dov::Ziruvorozo::Terminal::Vcard::SmCrypto {

// ISO/IEC 9797-1 padding method 2: 80, then zeros up to a whole block (a
// whole block is added to data that fill their last block).
Bytes Pad(const Bytes& data, std::size_t block);
// The data before the padding; nullopt when the last non-zero byte is not 80.
std::optional<Bytes> Unpad(const Bytes& padded);

// Two-key triple DES in CBC mode from a zero IV over whole 8-byte blocks.
Bytes TdesCbc(const Bytes& key, const Bytes& data, bool encrypt);
// ISO/IEC 9797-1 MAC algorithm 3 (single DES CBC under the first key half,
// the last block decrypted under the second half and encrypted again under
// the first) over whole 8-byte blocks, from a zero start value.
Bytes RetailMac(const Bytes& key, const Bytes& padded);

// AES-128 or AES-256 (by the key's length) in CBC mode over whole blocks.
Bytes AesCbc(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt);
// One block encrypted with AES.
Bytes AesBlock(const Bytes& key, const Bytes& block);
// AES-CMAC, all 16 bytes.
Bytes AesCmac(const Bytes& key, const Bytes& data);

Bytes Sha256(const Bytes& data);
Bytes Random(std::size_t length);
// Overwrites and empties a buffer that held a key or key half.
void Wipe(Bytes& secret);

} // namespace Dov::Ziruvorozo::Terminal::Vcard::SmCrypto
