/*
 * Encrypts and decrypts byte buffers in place with AES through OpenSSL's EVP interface, with
 * padding off so output length equals input length. The object keeps its key, key size, mode and a
 * 16-byte chaining value. In CBC mode each call leaves the last ciphertext block as the next
 * call's IV, so successive calls continue one chain. The IV starts as zeros and can be replaced
 * between calls; the key is wiped when the object is destroyed.
 */
#include "Terminal/Crypto/AES.h"

#include "Terminal/Foundation/TerminalException.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr std::size_t BlockSize = 16;

// Returns nullptr for any size other than 128, 192 or 256 bits, which _Encrypt reports as an
// invalid key size.
const EVP_CIPHER* Cipher(std::int32_t keyBits, AESMode mode)
{
    const bool ecb = mode == AESMode::ECB;
    switch (keyBits) {
    case 128: return ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    case 192: return ecb ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
    case 256: return ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
    default: return nullptr;
    }
}

} // namespace

// The key is taken as given; its length is checked only when data is transformed.
AES::AES(bytes keyValue, std::int32_t bits, AESMode aesMode)
    : key(std::move(keyValue)), iv(BlockSize, 0), mode(aesMode), keyBits(bits)
{
}

AES::~AES()
{
    OPENSSL_cleanse(key.data(), key.size());
}

void AES::SetInitializationVector(bytes value)
{
    // Only a 16-byte value is accepted.
    if (value.size() != BlockSize) {
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid IV size. Size must be 32 or 16");
    }
    iv = std::move(value);
}

void AES::Encrypt(bytes& data) { _Encrypt(data, 1); }
void AES::Decrypt(bytes& data) { _Encrypt(data, 0); }

// input is inserted at the front of out and the whole of out is then transformed, including any
// bytes out already held.
void AES::Encrypt(const bytes& input, bytes& out)
{
    out.insert(out.begin(), input.begin(), input.end());
    _Encrypt(out, 1);
}

void AES::Decrypt(const bytes& input, bytes& out)
{
    out.insert(out.begin(), input.begin(), input.end());
    _Encrypt(out, 0);
}

void AES::_Encrypt(bytes& data, int direction)
{
    if (mode != AESMode::CBC && mode != AESMode::ECB) {
        throw TerminalException(ErrorCode::InvalidArgument, "Only AES CBC and ECB supported.");
    }
    const EVP_CIPHER* cipher = Cipher(keyBits, mode);
    // The key must hold at least keyBits / 8 bytes, e.g. 16 for 128 bits; OpenSSL reads only the
    // cipher's key length, so extra bytes go unused.
    if (cipher == nullptr || key.size() < static_cast<std::size_t>(keyBits / 8)) {
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid AES key size.");
    }
    const bool ecb = mode == AESMode::ECB;
    if (ecb && data.size() < BlockSize) {
        throw TerminalException(ErrorCode::InvalidArgument, "Data shorter than one AES block.");
    }
    if (!ecb && data.size() % BlockSize != 0) {
        throw TerminalException(ErrorCode::InvalidArgument, "Data length is not a multiple of the AES block size.");
    }
    // Empty CBC input passes the block-multiple check and returns here, leaving the IV unchanged.
    if (data.empty()) {
        return;
    }
    const std::size_t length = ecb ? BlockSize : data.size();
    // The chaining value after a CBC call is the last ciphertext block.
    bytes nextIv;
    // Decrypting in place overwrites the ciphertext, so its last block is saved first: for 32
    // bytes, input bytes 16 to 31 become the next IV.
    if (!ecb && direction == 0) {
        nextIv.assign(data.end() - BlockSize, data.end());
    }

    // The unique_ptr frees the context on every path, including the throw below.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0;
    // direction 1 encrypts and 0 decrypts, as EVP_CipherInit_ex takes it; ECB gets no IV, and with
    // padding off any written count other than the input length counts as failure.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), ecb ? nullptr : iv.data(), direction) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
        || EVP_CipherUpdate(ctx.get(), data.data(), &written, data.data(), static_cast<int>(length)) != 1
        || static_cast<std::size_t>(written) != length) {
        throw TerminalException(ErrorCode::InternalError, "AES transformation failed.");
    }
    if (!ecb) {
        if (direction != 0) {
            // When encrypting, the last block of the output is the ciphertext, so it is read after
            // the transformation.
            nextIv.assign(data.end() - BlockSize, data.end());
        }
        iv = std::move(nextIv);
    }
}

} // namespace Dov::Ziruvorozo::Terminal
