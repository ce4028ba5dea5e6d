#pragma once

// The host's side of the module tests, on OpenSSL alone: the checks a host
// makes of what the module hands out (signatures against the certificate,
// ciphertexts for the card's key, ECDH with the card's public key).

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Pkcs11Test {

using Bytes = std::vector<std::uint8_t>;
using KeyHandle = std::shared_ptr<EVP_PKEY>;

inline Bytes Digest(const Bytes& message, const EVP_MD* md = EVP_sha256())
{
    Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &length, md, nullptr);
    return digest;
}

inline Bytes Message(std::size_t length, std::uint8_t seed = 1)
{
    Bytes message(length);
    for (std::size_t i = 0; i < length; ++i)
        message[i] = static_cast<std::uint8_t>(seed + i * 7);
    return message;
}

// The PKCS #1 DigestInfo of a SHA-256 hash, as a host hands it to CKM_RSA_PKCS.
inline Bytes DigestInfoSha256(const Bytes& hash)
{
    static const std::uint8_t prefix[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // Sized once: growing a vector made from a list trips a false bounds
    // warning of optimised GCC builds.
    Bytes info(sizeof prefix + hash.size());
    std::copy(std::begin(prefix), std::end(prefix), info.begin());
    std::copy(hash.begin(), hash.end(), info.begin() + static_cast<std::ptrdiff_t>(sizeof prefix));
    return info;
}

// The public key of a DER certificate; empty when it does not parse.
inline KeyHandle CertificateKey(const Bytes& der)
{
    const unsigned char* in = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())),
                                                           X509_free);
    if (!certificate)
        return nullptr;
    return KeyHandle(X509_get_pubkey(certificate.get()), EVP_PKEY_free);
}

using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

inline Context ContextOf(const KeyHandle& key)
{
    return Context(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
}

// PKCS #1 v1.5: the signature opens to exactly `signed`.
inline bool RsaVerifies(const KeyHandle& key, const Bytes& signedData, const Bytes& signature)
{
    auto context = ContextOf(key);
    Bytes opened(static_cast<std::size_t>(EVP_PKEY_get_size(key.get())));
    std::size_t length = opened.size();
    if (!context || EVP_PKEY_verify_recover_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_verify_recover(context.get(), opened.data(), &length, signature.data(), signature.size()) != 1)
        return false;
    opened.resize(length);
    return opened == signedData;
}

// ECDSA given as r followed by s, each half as long.
inline Bytes DerOfRs(const Bytes& rs)
{
    ECDSA_SIG* sig = ECDSA_SIG_new();
    const int half = static_cast<int>(rs.size() / 2);
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), half, nullptr), BN_bin2bn(rs.data() + half, half, nullptr));
    unsigned char* out = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &out);
    Bytes der(out, out + length);
    OPENSSL_free(out);
    ECDSA_SIG_free(sig);
    return der;
}

inline bool EcdsaVerifies(const KeyHandle& key, const Bytes& hash, const Bytes& derSignature)
{
    auto context = ContextOf(key);
    return context && EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_verify(context.get(), derSignature.data(), derSignature.size(), hash.data(), hash.size()) == 1;
}

inline Bytes RsaEncrypt(const KeyHandle& key, const Bytes& data)
{
    auto context = ContextOf(key);
    std::size_t length = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
    Bytes out(length);
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(context.get(), out.data(), &length, data.data(), data.size()) != 1)
        return {};
    out.resize(length);
    return out;
}

inline KeyHandle NewEcKey(const char* curve)
{
    return KeyHandle(EVP_EC_gen(curve), EVP_PKEY_free);
}

// The uncompressed point 04 || X || Y of an EC key.
inline Bytes EcPoint(const KeyHandle& key)
{
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length);
    Bytes point(length);
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
    return point;
}

inline Bytes EcdhSecret(const KeyHandle& own, const KeyHandle& peer)
{
    auto context = ContextOf(own);
    std::size_t length = 0;
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) != 1)
        return {};
    Bytes secret(length);
    EVP_PKEY_derive(context.get(), secret.data(), &length);
    secret.resize(length);
    return secret;
}

} // namespace Pkcs11Test
