#pragma once

// Hashes and RSA signature checks that the card-level tests compare the
// card's answers with (OpenSSL on the host side).

#include "Terminal/Foundation/Conversions.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Testing {

using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline CtxPtr Context(EVP_PKEY* key)
{
    return CtxPtr(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
}

inline bytes Sha(const std::string& message, const EVP_MD* md)
{
    bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &length, md, nullptr);
    return digest;
}

// PKCS#1 DigestInfo of a SHA-256 hash, as a host hands it to INTERNAL AUTHENTICATE.
inline bytes DigestInfoSha256(const bytes& hash)
{
    bytes info{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    info.insert(info.end(), hash.begin(), hash.end());
    return info;
}

inline bool RsaVerifies(EVP_PKEY* key, const bytes& hash, const bytes& signature)
{
    auto ctx = Context(key);
    return EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1
        && EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
