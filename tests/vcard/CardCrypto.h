#pragma once

#include "tests/vcard/CardImage.h"

#include <optional>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// The card's key operations on OpenSSL keys. Each returns nullopt when the
// operation is refused (bad input, wrong key type); nothing here throws for
// card-level failures.
bool IsRsa(const KeyHandle& key);
bool IsEc(const KeyHandle& key);
// Key size as the card reports it: modulus bytes, or field bytes of the curve.
std::uint16_t KeySizeBytes(const KeyHandle& key);

// PKCS#1 v1.5 block type 1 over the input as given (a DigestInfo, normally).
std::optional<Bytes> RsaSignRaw(const KeyHandle& key, const Bytes& input);
std::optional<Bytes> RsaDecrypt(const KeyHandle& key, const Bytes& cryptogram);
// ECDSA over a hash given as is; the answer is r followed by s, each padded
// to the field length.
std::optional<Bytes> EcdsaSignHash(const KeyHandle& key, const Bytes& hash);
// ECDH with the peer's uncompressed point; the answer is the x coordinate.
std::optional<Bytes> EcdhDerive(const KeyHandle& key, const Bytes& peerPoint);

// An RSA private key from its CRT components (public exponent 65537 or 3,
// whichever fits dp); nullopt when they do not make a key.
KeyHandle RsaFromCrt(const Bytes& p, const Bytes& q, const Bytes& dp, const Bytes& dq, const Bytes& qInv);
KeyHandle RsaPublicFrom(const Bytes& modulus, const Bytes& exponent);

struct RsaPublicParts {
    Bytes modulus, exponent;
};
struct EcPublicParts {
    Bytes prime, a, b, basePoint, order, publicPoint, cofactor;
};
std::optional<RsaPublicParts> RsaParts(const KeyHandle& key);
std::optional<EcPublicParts> EcParts(const KeyHandle& key);

// Fresh keys for fixtures.
KeyHandle GenerateRsa(int bits);
KeyHandle GenerateEc(const char* curve); // "P-256", "P-384"

} // namespace Dov::Ziruvorozo::Terminal::Vcard
