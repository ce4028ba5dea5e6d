/*
 * Wraps OpenSSL's EVP interface for the AES channel. The constructor keys four contexts once: an
 * ECB context and two CBC contexts under KEnc, and a CMAC context under KMac. Every later call
 * reuses them: CBC calls reload only the IV, and MacBegin restarts the CMAC under the key it
 * already holds. A MAC is therefore MacBegin, any number of MacUpdate calls, then MacFinal. Every
 * OpenSSL failure raises the same InternalError.
 */
#include "Terminal/SecureChannel/AesSessionCipher.h"

#include "Terminal/Foundation/TerminalException.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

namespace {

[[noreturn]] void Failed()
{
    throw TerminalException(ErrorCode::InternalError, "AES session cipher failed.");
}

// A 16-byte key picks AES-128 and any other length AES-256; the channel only passes 16 or 32.
const char* CipherName(std::size_t keyLength, bool ecb)
{
    if (keyLength == 16)
        return ecb ? "AES-128-ECB" : "AES-128-CBC";
    return ecb ? "AES-256-ECB" : "AES-256-CBC";
}

} // namespace

void AesSessionCipher::Free::operator()(EVP_CIPHER_CTX* context) const
{
    EVP_CIPHER_CTX_free(context);
}

void AesSessionCipher::Free::operator()(EVP_MAC_CTX* context) const
{
    EVP_MAC_CTX_free(context);
}

// The context is made only if the fetch succeeded, and the && chain stops at the first failing
// step; the fetched cipher is freed on both paths before any throw.
AesSessionCipher::CipherContext AesSessionCipher::Keyed(const bytes& key, bool ecb, int direction)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, CipherName(key.size(), ecb), nullptr);
    CipherContext context(cipher ? EVP_CIPHER_CTX_new() : nullptr);
    // Padding is off, so a length that is not a whole number of blocks leaves bytes unwritten and
    // the written-count check in Cbc fails.
    const bool ready = context
        && EVP_CipherInit_ex2(context.get(), cipher, key.data(), nullptr, direction, nullptr) == 1
        && EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1;
    EVP_CIPHER_free(cipher);
    if (!ready)
        Failed();
    return context;
}

AesSessionCipher::AesSessionCipher(const bytes& kEnc, const bytes& kMac)
    : block(Keyed(kEnc, true, 1)), encrypt(Keyed(kEnc, false, 1)), decrypt(Keyed(kEnc, false, 0))
{
    EVP_MAC* cmac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    mac.reset(cmac ? EVP_MAC_CTX_new(cmac) : nullptr);
    EVP_MAC_free(cmac);
    // The CMAC's AES size follows KMac's own length, independent of KEnc; the size 0 in the
    // parameter lets OpenSSL measure the name itself.
    std::string name = CipherName(kMac.size(), false);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, name.data(), 0),
        OSSL_PARAM_construct_end(),
    };
    if (!mac || EVP_MAC_init(mac.get(), kMac.data(), kMac.size(), params) != 1)
        Failed();
}

AesSessionCipher::~AesSessionCipher() = default;

void AesSessionCipher::EncryptBlock(const std::uint8_t* in, std::uint8_t* out)
{
    int written = 0;
    if (EVP_CipherUpdate(block.get(), out, &written, in, static_cast<int>(BlockSize)) != 1
        || written != static_cast<int>(BlockSize))
        Failed();
}

void AesSessionCipher::Cbc(EVP_CIPHER_CTX* context, std::uint8_t* data, std::size_t length, const std::uint8_t* iv)
{
    int written = 0;
    // No cipher, no key and direction -1 keep the context's key and direction and load only the
    // new IV, so each call starts a fresh chain; lengths over INT_MAX are refused before the int
    // cast.
    if (length > INT_MAX || EVP_CipherInit_ex2(context, nullptr, nullptr, iv, -1, nullptr) != 1
        || EVP_CipherUpdate(context, data, &written, data, static_cast<int>(length)) != 1
        || written != static_cast<int>(length))
        Failed();
}

void AesSessionCipher::Encrypt(std::uint8_t* data, std::size_t length, const std::uint8_t* iv)
{
    Cbc(encrypt.get(), data, length, iv);
}

void AesSessionCipher::Decrypt(std::uint8_t* data, std::size_t length, const std::uint8_t* iv)
{
    Cbc(decrypt.get(), data, length, iv);
}

void AesSessionCipher::MacBegin()
{
    // Without a key the CMAC restarts under the key it already holds.
    if (EVP_MAC_init(mac.get(), nullptr, 0, nullptr) != 1)
        Failed();
}

void AesSessionCipher::MacUpdate(const std::uint8_t* data, std::size_t length)
{
    if (EVP_MAC_update(mac.get(), data, length) != 1)
        Failed();
}

void AesSessionCipher::MacFinal(std::uint8_t (&out)[BlockSize])
{
    std::size_t written = 0;
    if (EVP_MAC_final(mac.get(), out, &written, BlockSize) != 1 || written != BlockSize)
        Failed();
}

} // namespace Dov::Ziruvorozo::Terminal
