#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <openssl/types.h>

#include <cstdint>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

enum class KDFAlgo : std::int32_t {
    SHA1 = 1,
    SHA224 = 2,
    SHA256 = 3,
    SHA384 = 4,
    SHA512 = 5,
    MD5 = 6,
};

// PKCS#11 CKD_SHA*_KDF code to the digest; any other code raises -30.
KDFAlgo getKDFAlgoFromP11CKD(std::uint64_t ckd);
// OpenSSL digest for the value; values outside 1..6 raise -30.
const EVP_MD* getEVP_MD(const KDFAlgo& algo);

// Key derivation over a secret (typically an ECDH shared secret).
class KDF {
public:
    // Nothing is checked here; a bad algorithm fails at the first derivation.
    KDF(bytes secret, KDFAlgo algo);
    ~KDF();
    KDF(const KDF&) = default;
    KDF& operator=(const KDF&) = default;

    // digest(prefix || secret || suffix)
    bytes DeriveHashKey(const bytes& prefix, const bytes& suffix) const;
    // HMAC(hmacKey, prefix || secret || suffix)
    bytes DeriveHMACKey(const bytes& hmacKey, const bytes& prefix, const bytes& suffix) const;
    // 48 bytes of the TLS PRF: 0x0303 uses the object's digest (SHA-256 or SHA-384 only),
    // 0x0301, 0x0302 and 0 the MD5/SHA-1 PRF of TLS 1.0.
    bytes DeriveTLSPRFKey(std::uint64_t version, const bytes& label, const bytes& seed) const;

    // 48 bytes of P_hash(secret, label || seed); at most the first 64 seed bytes take part.
    static bytes ComputeTLSPRF(bytes secret, KDFAlgo algo, const bytes& label, const bytes& seed);
    // HMAC(hmacKey, concatenation of the pieces)
    static bytes ComputeModularHMAC(KDFAlgo algo, const bytes& hmacKey, const std::vector<bytes>& pieces);

private:
    bytes secret;
    KDFAlgo algorithm;
};

} // namespace Dov::Ziruvorozo::Terminal
