/*
 * Keeps a secret text only in encrypted form. SetValue pads the text with PKCS#7 to 16-byte blocks
 * and encrypts it with AES-256 in CBC mode under the per-process key from ProtectionKey. Value
 * decrypts a copy and strips the padding. Each plaintext buffer, including the by-value copy of
 * the caller's text, is cleansed before it is released or when an error occurs. An empty text is
 * held as an empty ciphertext, and no encryption is done for it.
 */
#include "Terminal/Crypto/SafeString.h"

#include "Terminal/Crypto/AES.h"
#include "Terminal/Crypto/CryptoHelper.h"
#include "Terminal/Foundation/TerminalException.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <mutex>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr std::size_t KeyLength = 32;
constexpr std::size_t BlockSize = 16;

// Made at random once per process: ciphertexts never leave the process, and a
// key compiled into the library would protect nothing.
bytes ProtectionKey()
{
    // The key is static, so every SafeString in the process shares it. If RAND_bytes throws inside
    // call_once, the flag stays unset and the next call tries again.
    static std::array<std::uint8_t, KeyLength> key;
    static std::once_flag made;
    std::call_once(made, [] {
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
            throw TerminalException(ErrorCode::InternalError, "Unable to create the protection key.");
        }
    });
    return bytes(key.begin(), key.end());
}

void Overwrite(bytes& buffer, std::uint8_t value)
{
    // Writing through volatile keeps the compiler from dropping the stores to memory that is about
    // to be cleared.
    volatile std::uint8_t* p = buffer.data();
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        p[i] = value;
    }
}

} // namespace

SafeString::SafeString(const std::string& text)
{
    SetValue(text);
}

SafeString::~SafeString()
{
    OPENSSL_cleanse(ciphertext.data(), ciphertext.size());
}

void SafeString::SetValue(std::string text)
{
    Overwrite(ciphertext, 0xFE);
    // The old ciphertext is gone before any new work starts, so if a later step throws, the object
    // holds the empty text.
    ciphertext.clear();
    if (text.empty()) {
        return;
    }
    bytes buffer;
    try {
        // PKCS#7 adds 1 to 16 bytes, so this capacity is enough and padding does not reallocate.
        // For example, a 4-character text gets twelve 0x0C bytes (16 in all), and a 16-character
        // text gets a whole extra block (32).
        buffer.reserve(text.size() + BlockSize);
        buffer.assign(text.begin(), text.end());
        // The plain copy is wiped as soon as it has been moved into the buffer, before padding and
        // encryption.
        OPENSSL_cleanse(text.data(), text.size());
        CryptoHelper::PadData(buffer, PaddingType::Pkcs7, BlockSize);
        AES(ProtectionKey(), 256, AESMode::CBC).Encrypt(buffer);
    } catch (...) {
        OPENSSL_cleanse(text.data(), text.size());
        OPENSSL_cleanse(buffer.data(), buffer.size());
        throw;
    }
    ciphertext = std::move(buffer);
}

std::string SafeString::Value() const
{
    if (ciphertext.empty()) {
        return std::string();
    }
    bytes buffer = ciphertext;
    try {
        AES(ProtectionKey(), 256, AESMode::CBC).Decrypt(buffer);
    } catch (...) {
        OPENSSL_cleanse(buffer.data(), buffer.size());
        throw;
    }
    // The last decrypted byte gives the pad length. For example, a 16-byte buffer ending in 0x0C
    // yields a 4-character text.
    const std::size_t pad = buffer.back();
    if (pad == 0 || pad > BlockSize || pad > buffer.size()) {
        OPENSSL_cleanse(buffer.data(), buffer.size());
        throw TerminalException(ErrorCode::InternalError, "Protected text is corrupt.");
    }
    std::string text(reinterpret_cast<const char*>(buffer.data()), buffer.size() - pad);
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return text;
}

} // namespace Dov::Ziruvorozo::Terminal
