/*
 * Implements the card's secure-messaging primitives directly on OpenSSL's EVP interface. One
 * helper, Run, performs each unpadded CBC or ECB pass. The triple-DES, AES and retail-MAC
 * functions only choose a cipher and key and feed Run, while CMAC and SHA-256 use their own EVP
 * calls. Each checked OpenSSL failure or size mismatch goes through Fail, which empties the
 * OpenSSL error queue and throws std::runtime_error. Padding is kept separate in Pad and Unpad, so
 * the cipher calls always receive whole blocks, and the key halves that RetailMac builds are
 * overwritten once the MAC is computed.
 */
#include "tests/vcard/CardSmCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Vcard::SmCrypto {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

[[noreturn]] void Fail(const char* what)
{
    // Clearing the queue leaves no stale OpenSSL error entries behind for later calls on this
    // thread once the exception replaces them.
    ERR_clear_error();
    throw std::runtime_error(std::string("card cryptography failed: ") + what);
}

// One pass of a cipher without padding; `data` must fill whole blocks.
Bytes Run(const EVP_CIPHER* cipher, const Bytes& key, const Bytes* iv, const Bytes& data, bool encrypt)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const int blockSize = EVP_CIPHER_get_block_size(cipher);
    // Sizes are checked before any set-up. The key must match the cipher's exact key length (16
    // bytes for two-key DES, 16 or 32 for AES) and the data must be a whole number of blocks. The
    // IV is checked only when one is passed, since the ECB callers pass nullptr.
    if (!ctx || static_cast<int>(key.size()) != EVP_CIPHER_get_key_length(cipher)
        || data.size() % static_cast<std::size_t>(blockSize) != 0
        || (iv != nullptr && static_cast<int>(iv->size()) != EVP_CIPHER_get_iv_length(cipher)))
        Fail("key, IV or data of the wrong size");
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv != nullptr ? iv->data() : nullptr, encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        Fail("cipher set-up");
    // EVP_CipherUpdate may write up to one block more than its input, so the buffer has one spare
    // block. With padding off, the final call adds nothing and the resize below trims the buffer
    // back.
    Bytes out(data.size() + static_cast<std::size_t>(blockSize));
    int written = 0, last = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1)
        Fail("cipher");
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

const EVP_CIPHER* AesCbcCipher(const Bytes& key)
{
    // Any key length other than 16 selects AES-256, so a 24-byte key reaches Run with the AES-256
    // cipher and is refused there by the key-length check.
    return key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
}

// A single-DES key as the two-key triple-DES key K||K, which the default
// provider still offers where plain DES has moved to the legacy one.
Bytes Doubled(const Bytes& half)
{
    // An 8-byte half K becomes the 16-byte key K||K. With equal halves, encrypt-decrypt-encrypt
    // reduces to one single-DES encryption under K, which is what the retail MAC needs.
    Bytes key(half);
    key.insert(key.end(), half.begin(), half.end());
    return key;
}

} // namespace

Bytes Pad(const Bytes& data, std::size_t block)
{
    Bytes out(data);
    // The 80 byte is always added, so a full last block gains a whole new block. For example, 5
    // bytes with block 8 become 5 + 80 + two zeros, and 8 bytes become 16.
    out.push_back(0x80);
    while (out.size() % block != 0)
        out.push_back(0x00);
    return out;
}

std::optional<Bytes> Unpad(const Bytes& padded)
{
    std::size_t end = padded.size();
    // Trailing zeros are dropped first, and the last remaining byte must then be 80. Empty or
    // all-zero input therefore gives nullopt, and zeros inside the data before the 80 are kept.
    while (end > 0 && padded[end - 1] == 0x00)
        --end;
    if (end == 0 || padded[end - 1] != 0x80)
        return std::nullopt;
    return Bytes(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(end - 1));
}

Bytes TdesCbc(const Bytes& key, const Bytes& data, bool encrypt)
{
    const Bytes iv(8, 0x00);
    return Run(EVP_des_ede_cbc(), key, &iv, data, encrypt);
}

Bytes RetailMac(const Bytes& key, const Bytes& padded)
{
    // The key must be 16 bytes, two 8-byte DES halves, and the input must already be padded to
    // whole 8-byte blocks.
    if (key.size() != 16 || padded.empty() || padded.size() % 8 != 0)
        Fail("retail MAC input");
    Bytes k1 = Doubled(Bytes(key.begin(), key.begin() + 8));
    Bytes k2 = Doubled(Bytes(key.begin() + 8, key.end()));
    const Bytes iv(8, 0x00);
    // CBC under K1||K1 is single-DES CBC under the first half. Its last 8 bytes are the chaining
    // value over the whole input.
    Bytes chain = Run(EVP_des_ede_cbc(), k1, &iv, padded, true);
    Bytes last(chain.end() - 8, chain.end());
    // The inner call decrypts that last block under the second half and the outer call encrypts it
    // again under the first, giving an 8-byte MAC.
    Bytes mac = Run(EVP_des_ede_ecb(), k1, nullptr, Run(EVP_des_ede_ecb(), k2, nullptr, last, false), true);
    Wipe(k1);
    Wipe(k2);
    return mac;
}

Bytes AesCbc(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt)
{
    return Run(AesCbcCipher(key), key, &iv, data, encrypt);
}

Bytes AesBlock(const Bytes& key, const Bytes& block)
{
    // ECB with no IV. A longer input of whole 16-byte blocks is encrypted block by block, each
    // block on its own.
    return Run(key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), key, nullptr, block, true);
}

Bytes AesCmac(const Bytes& key, const Bytes& data)
{
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr), EVP_MAC_free);
    if (!mac)
        Fail("CMAC fetch");
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
    std::string cipher = key.size() == 16 ? "AES-128-CBC" : "AES-256-CBC";
    // A size of 0 makes OpenSSL take the string's length from its terminating zero. The cipher is
    // chosen by key length like AesCbcCipher, so only 16 gives AES-128.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher.data(), 0), OSSL_PARAM_construct_end()};
    Bytes out(16);
    std::size_t length = 0;
    // The length check rejects any MAC shorter than the full 16 bytes.
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1
        || EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1
        || EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1 || length != out.size())
        Fail("CMAC");
    return out;
}

Bytes Sha256(const Bytes& data)
{
    Bytes out(32);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 || length != out.size())
        Fail("SHA-256");
    return out;
}

Bytes Random(std::size_t length)
{
    Bytes out(length);
    // A zero length returns an empty vector without calling RAND_bytes. The length is cast to int
    // for the OpenSSL call.
    if (length > 0 && RAND_bytes(out.data(), static_cast<int>(length)) != 1)
        Fail("random bytes");
    return out;
}

void Wipe(Bytes& secret)
{
    // OPENSSL_cleanse overwrites the bytes before clear() empties the vector.
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard::SmCrypto
