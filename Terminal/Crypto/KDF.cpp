/*
 * Derives keys from a secret the KDF object owns and wipes on destruction: a plain digest or an
 * HMAC over prefix || secret || suffix, or 48 bytes of the TLS PRF. The anonymous Hmac helper does
 * every HMAC here, over a list of pieces fed in order, and getEVP_MD maps the algorithm value to
 * its OpenSSL digest for both paths. ComputeTLSPRF builds the P_hash chain from Hmac calls;
 * DeriveTLSPRFKey calls it once, or for the older versions twice over the secret's halves and XORs
 * the results.
 */
#include "Terminal/Crypto/KDF.h"

#include "Terminal/Foundation/TerminalException.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// The output length of every TLS PRF result here.
constexpr std::size_t TlsOutputLength = 48;
constexpr std::size_t TlsSeedLength = 64;

// Feeds the pieces to one HMAC under `key` with the algorithm's digest.
bytes Hmac(const KDFAlgo& algo, const bytes& key, const std::vector<const bytes*>& pieces)
{
    const EVP_MD* md = getEVP_MD(algo);
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr,
                                                                   &EVP_MAC_CTX_free);
    // The digest is passed to OpenSSL by name, taken from the algorithm's EVP_MD.
    std::string digestName = EVP_MD_get0_name(md);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName.data(), 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is a valid HMAC key; OpenSSL needs a non-null pointer to take it.
    static const std::uint8_t noKey = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.empty() ? &noKey : key.data(), key.size(), params) != 1) {
        throw TerminalException(ErrorCode::InternalError, "HMAC calculation failed.");
    }
    for (const bytes* piece : pieces) {
        // Empty pieces are skipped; with every piece empty the result is the HMAC of the empty
        // message.
        if (!piece->empty() && EVP_MAC_update(ctx.get(), piece->data(), piece->size()) != 1) {
            throw TerminalException(ErrorCode::InternalError, "HMAC calculation failed.");
        }
    }
    // Sized from the digest, e.g. 32 bytes for SHA-256; resize keeps what OpenSSL reports as
    // written.
    bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)), 0);
    std::size_t written = 0;
    if (EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1) {
        throw TerminalException(ErrorCode::InternalError, "HMAC calculation failed.");
    }
    out.resize(written);
    return out;
}

} // namespace

KDFAlgo getKDFAlgoFromP11CKD(std::uint64_t ckd)
{
    switch (ckd) {
    case 2: return KDFAlgo::SHA1;   // CKD_SHA1_KDF
    case 5: return KDFAlgo::SHA224; // CKD_SHA224_KDF
    case 6: return KDFAlgo::SHA256; // CKD_SHA256_KDF
    case 7: return KDFAlgo::SHA384; // CKD_SHA384_KDF
    case 8: return KDFAlgo::SHA512; // CKD_SHA512_KDF
    default: throw TerminalException(ErrorCode::InvalidInputParameter, "Undefined PKCS#11 KDF algo");
    }
}

const EVP_MD* getEVP_MD(const KDFAlgo& algo)
{
    switch (algo) {
    case KDFAlgo::SHA1: return EVP_sha1();
    case KDFAlgo::SHA224: return EVP_sha224();
    case KDFAlgo::SHA256: return EVP_sha256();
    case KDFAlgo::SHA384: return EVP_sha384();
    case KDFAlgo::SHA512: return EVP_sha512();
    case KDFAlgo::MD5: return EVP_md5();
    }
    // Reached only for values outside the enumerators, e.g. a KDFAlgo cast from 0 or 7.
    throw TerminalException(ErrorCode::InvalidInputParameter, "Unsupported KDF algo, unable to return matching EVP_MD");
}

KDF::KDF(bytes secretValue, KDFAlgo algo) : secret(std::move(secretValue)), algorithm(algo) {}

KDF::~KDF()
{
    OPENSSL_cleanse(secret.data(), secret.size());
}

bytes KDF::DeriveHashKey(const bytes& prefix, const bytes& suffix) const
{
    // The order is fixed as prefix, secret, suffix; empty parts add nothing.
    const EVP_MD* md = getEVP_MD(algorithm);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        throw TerminalException(ErrorCode::InternalError, "Digest calculation failed.");
    }
    for (const bytes* piece : {&prefix, &secret, &suffix}) {
        if (!piece->empty() && EVP_DigestUpdate(ctx.get(), piece->data(), piece->size()) != 1) {
            throw TerminalException(ErrorCode::InternalError, "Digest calculation failed.");
        }
    }
    bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)), 0);
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &written) != 1) {
        throw TerminalException(ErrorCode::InternalError, "Digest calculation failed.");
    }
    out.resize(written);
    return out;
}

bytes KDF::DeriveHMACKey(const bytes& hmacKey, const bytes& prefix, const bytes& suffix) const
{
    return Hmac(algorithm, hmacKey, {&prefix, &secret, &suffix});
}

bytes KDF::DeriveTLSPRFKey(std::uint64_t version, const bytes& label, const bytes& seed) const
{
    if (version == 0x0303) {
        // Other digests throw here rather than in ComputeTLSPRF, which accepts any algorithm.
        if (algorithm != KDFAlgo::SHA256 && algorithm != KDFAlgo::SHA384) {
            throw TerminalException(ErrorCode::InvalidInputParameter,
                                    "Unsupported KDF algo, unable to compute TLS 1.2 key");
        }
        return ComputeTLSPRF(secret, algorithm, label, seed);
    }
    if (version == 0x0301 || version == 0x0302 || version == 0) {
        // Halves of ceil(L/2) bytes; for odd L they share the middle byte.
        const std::size_t half = (secret.size() + 1) / 2;
        // Example: a 5-byte secret gives half 3, s1 bytes 0 to 2 and s2 bytes 2 to 4, sharing byte
        // 2; an empty secret gives two empty keys, which Hmac accepts.
        bytes s1(secret.begin(), secret.begin() + half);
        bytes s2(secret.end() - half, secret.end());
        bytes md5 = ComputeTLSPRF(std::move(s1), KDFAlgo::MD5, label, seed);
        bytes sha1 = ComputeTLSPRF(std::move(s2), KDFAlgo::SHA1, label, seed);
        // Both PRF outputs are 48 bytes, so indexing sha1 by md5's length stays in range.
        for (std::size_t i = 0; i < md5.size(); ++i) {
            md5[i] ^= sha1[i];
        }
        OPENSSL_cleanse(sha1.data(), sha1.size());
        return md5;
    }
    throw TerminalException(ErrorCode::InvalidInputParameter, "TLS protocol unknown");
}

bytes KDF::ComputeTLSPRF(bytes prfSecret, KDFAlgo algo, const bytes& label, const bytes& seed)
{
    // Only the first 64 seed bytes take part; a shorter seed takes part whole.
    const bytes seedPart(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(std::min(seed.size(), TlsSeedLength)));
    bytes out;
    // Room for the last whole block, so the output never moves and leaves a copy behind.
    out.reserve(TlsOutputLength + EVP_MAX_MD_SIZE);
    try {
        // A(1) = HMAC(label || seed); each loop turn appends HMAC(A(i) || label || seed) and then
        // computes A(i+1) = HMAC(A(i)).
        bytes a = Hmac(algo, prfSecret, {&label, &seedPart});
        // Runs until there are at least 48 bytes: SHA-256 takes two 32-byte blocks (64 bytes),
        // SHA-384 one block, MD5 exactly three of 16, and SHA-1 three of 20 (60 bytes).
        while (out.size() < TlsOutputLength) {
            bytes block = Hmac(algo, prfSecret, {&a, &label, &seedPart});
            out.insert(out.end(), block.begin(), block.end());
            OPENSSL_cleanse(block.data(), block.size());
            bytes next = Hmac(algo, prfSecret, {&a});
            OPENSSL_cleanse(a.data(), a.size());
            a = std::move(next);
        }
        OPENSSL_cleanse(a.data(), a.size());
    } catch (...) {
        OPENSSL_cleanse(prfSecret.data(), prfSecret.size());
        OPENSSL_cleanse(out.data(), out.size());
        throw;
    }
    OPENSSL_cleanse(prfSecret.data(), prfSecret.size());
    // Wipes the surplus past 48 bytes before resize drops it, e.g. the last 16 bytes of a SHA-256
    // result.
    OPENSSL_cleanse(out.data() + TlsOutputLength, out.size() - TlsOutputLength);
    out.resize(TlsOutputLength);
    return out;
}

bytes KDF::ComputeModularHMAC(KDFAlgo algo, const bytes& hmacKey, const std::vector<bytes>& pieces)
{
    // The pointers refer into `pieces`, which outlives the Hmac call.
    std::vector<const bytes*> refs;
    refs.reserve(pieces.size());
    for (const bytes& piece : pieces) {
        refs.push_back(&piece);
    }
    return Hmac(algo, hmacKey, refs);
}

} // namespace Dov::Ziruvorozo::Terminal
