#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Dov::Ziruvorozo::Terminal {

// The keyed primitives of one second-generation channel: AES-CBC under KEnc
// (AES-128 for a 16-byte key, else AES-256), the AES encryption of one block
// for the counter-derived IV, and AES-CMAC under KMac. Every context is keyed
// once, when the channel is opened; OpenSSL wipes the key schedules when the
// contexts are freed with the channel. No copy of a key is kept.
class AesSessionCipher {
public:
    static constexpr std::size_t BlockSize = 16;

    // Both keys must hold 16 or 32 bytes; the channel checks that first.
    AesSessionCipher(const bytes& kEnc, const bytes& kMac);
    ~AesSessionCipher();
    AesSessionCipher(const AesSessionCipher&) = delete;
    AesSessionCipher& operator=(const AesSessionCipher&) = delete;

    // out = AES(KEnc) of one block.
    void EncryptBlock(const std::uint8_t* in, std::uint8_t* out);
    // In place from the given IV; the length must be a whole number of blocks.
    void Encrypt(std::uint8_t* data, std::size_t length, const std::uint8_t* iv);
    void Decrypt(std::uint8_t* data, std::size_t length, const std::uint8_t* iv);

    // CMAC over everything given to MacUpdate since MacBegin (no padding added).
    void MacBegin();
    void MacUpdate(const std::uint8_t* data, std::size_t length);
    void MacUpdate(const bytes& data) { MacUpdate(data.data(), data.size()); }
    void MacFinal(std::uint8_t (&out)[BlockSize]);

private:
    struct Free {
        void operator()(EVP_CIPHER_CTX* context) const;
        void operator()(EVP_MAC_CTX* context) const;
    };
    using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Free>;

    static CipherContext Keyed(const bytes& key, bool ecb, int direction);
    static void Cbc(EVP_CIPHER_CTX* context, std::uint8_t* data, std::size_t length, const std::uint8_t* iv);

    CipherContext block;
    CipherContext encrypt;
    CipherContext decrypt;
    std::unique_ptr<EVP_MAC_CTX, Free> mac;
};

} // namespace Dov::Ziruvorozo::Terminal
