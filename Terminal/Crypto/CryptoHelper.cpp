/*
 * Padding, DES retail MACs, AES CMAC, random challenges, bit shifting, XOR, SHA-256 session-key
 * derivation and RSA key parsing, all as free-standing static functions. Both DES MACs take one
 * path: Iso9797M2 padding, single-DES CBC under the first key half, then FinalTransform with both
 * halves on the last block. The RSA functions parse DER through OpenSSL into an EVP_PKEY and copy
 * its big numbers out through GetBn and BnBytes. Local buffers guarded by Wipe are wiped on every
 * exit from their scope, exceptions included.
 */
#include "Terminal/Crypto/CryptoHelper.h"

#include "Terminal/Crypto/AES.h"
#include "Terminal/Crypto/Hash.h"
#include "Terminal/Crypto/nDES.h"
#include "Terminal/Foundation/TerminalException.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Length in bytes of a DES block, of each half of the 16-byte MAC key and of the send-sequence
// counter.
constexpr std::size_t DesBlock = 8;

// Wipes a buffer holding key material or plain data when it goes out of scope.
struct Wipe {
    // Holds a reference, so it wipes whatever the buffer holds at scope end (padded or decrypted
    // data, say), not what it held when the guard was made. Declared after its buffer, it is
    // destroyed before it.
    bytes& buffer;
    ~Wipe() { OPENSSL_cleanse(buffer.data(), buffer.size()); }
};

// Copies `length` bytes starting at `from`; the caller must make sure that many are readable, as
// with the two 8-byte halves of a 16-byte key.
bytes Slice(const std::uint8_t* from, std::size_t length)
{
    return bytes(from, from + length);
}

// MAC algorithm 3 output transformation: H = E_K1(D_K2(H)).
void FinalTransform(bytes& h, const bytes& k1, const bytes& k2)
{
    // k1 and k2 are the two halves of the MAC key; each call builds a fresh single-DES ECB object
    // for the one 8-byte block.
    nDES(k2, DESMode::ECB).Decrypt(h);
    nDES(k1, DESMode::ECB).Encrypt(h);
}

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Clears the number's memory as it frees it, since the numbers here include private-key factors.
struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

BnPtr GetBn(const EVP_PKEY* pkey, const char* name)
{
    BIGNUM* bn = nullptr;
    // A missing parameter and a failed lookup both give a null pointer, which every caller turns
    // into a parse error.
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1 || bn == nullptr) {
        return BnPtr(nullptr);
    }
    return BnPtr(bn);
}

// Unsigned big-endian bytes, left-padded with zeros to `length` when shorter.
bytes BnBytes(const BIGNUM* bn, std::size_t length)
{
    const std::size_t size = static_cast<std::size_t>(BN_num_bytes(bn));
    // Example: a 127-byte number with length 128 gets one leading zero byte; a number longer than
    // `length` is kept whole, not cut; length 0 gives the minimal form.
    bytes out(size < length ? length : size, 0);
    BN_bn2bin(bn, out.data() + (out.size() - size));
    return out;
}

} // namespace

void CryptoHelper::PadData(bytes& data, PaddingType type, std::uint64_t blockSize)
{
    if (type != PaddingType::Iso9797M2 && type != PaddingType::Pkcs7) {
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid padding type.");
    }
    // Pkcs7 stores the count in a single byte, so its block size can be at most 255.
    if (blockSize == 0 || (type == PaddingType::Pkcs7 && blockSize > 255)) {
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid block size.");
    }
    if (type == PaddingType::Pkcs7) {
        // A whole block is added when the data is already aligned: with block 8, 13 bytes give n =
        // 3 (three 0x03 bytes, 16 in all) and 16 bytes give n = 8 (24 in all).
        const std::uint64_t n = blockSize - data.size() % blockSize;
        data.insert(data.end(), static_cast<std::size_t>(n), static_cast<std::uint8_t>(n));
        return;
    }
    // Example with block 8: 13 bytes become 14 with 0x80 and 16 after two zeros; 16 bytes grow to
    // 24.
    data.push_back(0x80);
    while (data.size() % blockSize != 0) {
        data.push_back(0x00);
    }
}

void CryptoHelper::UnPadData(bytes& data, PaddingType type)
{
    if (type == PaddingType::Pkcs7) {
        if (data.empty()) {
            return;
        }
        // Only the last byte is read; a count of 0 leaves the data as it is.
        const std::size_t n = data.back();
        if (n > data.size()) {
            throw std::length_error("Padding count larger than the data.");
        }
        data.resize(data.size() - n);
        return;
    }
    if (type != PaddingType::Iso9797M2) {
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid padding type.");
    }
    // Scans backwards and cuts at the last 0x80, dropping it and every byte after it.
    for (std::size_t i = data.size(); i > 0; --i) {
        if (data[i - 1] == 0x80) {
            data.resize(i - 1);
            return;
        }
    }
    throw TerminalException(ErrorCode::InvalidArgument, "Invalid padding.");
}

bytes CryptoHelper::CalculateRetailMAC(bytes data, const bytes& key)
{
    return CalculateRetailMAC(std::move(data), key, bytes());
}

bytes CryptoHelper::CalculateRetailMAC(bytes data, const bytes& key, const bytes& ssc)
{
    data.reserve(data.size() + DesBlock); // padding must not leave an unwiped copy behind
    // The guard is made before the argument checks so that a throw still wipes this copy of the
    // data.
    Wipe wipeData{data};
    if (key.size() != 16) {
        throw TerminalException(ErrorCode::InvalidArgument,
                                "Invalid key size for MAC calculation. Size must be 16 bytes");
    }
    if (!ssc.empty() && ssc.size() != DesBlock) {
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid send sequence counter size. Size must be 8");
    }
    // The first key half drives the CBC chain; the second is used only in the final transform.
    bytes k1 = Slice(key.data(), DesBlock);
    bytes k2 = Slice(key.data() + DesBlock, DesBlock);
    Wipe wipeK1{k1};
    Wipe wipeK2{k2};

    PadData(data, PaddingType::Iso9797M2, DesBlock);
    bytes h(DesBlock, 0);
    // Starting the chain from E_K1(ssc) equals chaining the counter as a first block from a zero
    // IV, which is how the counter comes before the data.
    if (!ssc.empty()) {
        h = ssc;
        nDES(k1, DESMode::ECB).Encrypt(h);
    }
    nDES chain(k1, DESMode::CBC);
    chain.SetInitializationVector(h);
    chain.Encrypt(data);
    // The last ciphertext block is the chain's result; 13 bytes of data pad to 16, so it is bytes
    // 8 to 15.
    h.assign(data.end() - DesBlock, data.end());
    FinalTransform(h, k1, k2);
    return h;
}

void CryptoHelper::CalculateCMAC(bytes& data, const std::uint8_t* key16, const bytes& iv, bytes& mac)
{
    // Only null is checked; key16 must point at 16 readable bytes.
    if (key16 == nullptr) {
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid key for MAC calculation.");
    }
    bytes k1 = Slice(key16, DesBlock);
    bytes k2 = Slice(key16 + DesBlock, DesBlock);
    Wipe wipeK1{k1};
    Wipe wipeK2{k2};

    PadData(data, PaddingType::Iso9797M2, DesBlock);
    nDES chain(k1, DESMode::CBC);
    chain.SetInitializationVector(iv);
    // The data is not wiped here, since it goes back to the caller holding the padded CBC
    // ciphertext.
    chain.Encrypt(data);
    bytes h(data.end() - DesBlock, data.end());
    FinalTransform(h, k1, k2);
    mac = std::move(h);
}

bytes CryptoHelper::CalculateAESCMAC(bytes data, const bytes& key, const std::string& cipherName)
{
    Wipe wipeData{data};
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr), &EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr,
                                                                   &EVP_MAC_CTX_free);
    // Copied because OSSL_PARAM takes a non-const char pointer; the length 0 lets OpenSSL measure
    // the string itself.
    std::string cipher = cipherName;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher.data(), 0),
        OSSL_PARAM_construct_end(),
    };
    std::size_t length = 0;
    // The key length goes to OpenSSL unchecked and must fit the named cipher, else init fails. The
    // first final call only asks for the MAC length.
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1
        || EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1
        || EVP_MAC_final(ctx.get(), nullptr, &length, 0) != 1) {
        throw TerminalException(ErrorCode::InternalError, "CMAC calculation failed.");
    }
    bytes out(length, 0);
    if (EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1) {
        throw TerminalException(ErrorCode::InternalError, "CMAC calculation failed.");
    }
    out.resize(length);
    return out;
}

bytes CryptoHelper::GetChallenge(std::int32_t count)
{
    if (count <= 0) {
        return bytes();
    }
    // count is positive here, so the size_t conversion and the int handed to RAND_bytes are both
    // exact.
    bytes out(static_cast<std::size_t>(count), 0);
    if (RAND_bytes(out.data(), count) != 1) {
        throw TerminalException(ErrorCode::InternalError, "Unable to generate random bytes.");
    }
    return out;
}

void CryptoHelper::ShiftLeft(bytes& data, std::int32_t bits)
{
    if (bits <= 0) {
        return;
    }
    const std::size_t byteShift = static_cast<std::size_t>(bits) / 8;
    const unsigned bitShift = static_cast<unsigned>(bits) % 8;
    const std::size_t n = data.size();
    // Works in place from the low index upwards: each step reads only indices at or above i, which
    // are not yet overwritten. Bits shifted past the front are lost and zeros enter at the end; a
    // shift of 8 * size bits or more zeroes the whole string. Example: {0x01, 0x80} shifted by 1
    // gives {0x03, 0x00}.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t src = i + byteShift;
        unsigned value = src < n ? static_cast<unsigned>(data[src]) << bitShift : 0u;
        if (bitShift != 0 && src + 1 < n) {
            value |= static_cast<unsigned>(data[src + 1]) >> (8 - bitShift);
        }
        data[i] = static_cast<std::uint8_t>(value & 0xFF);
    }
}

bytes CryptoHelper::XOR(bytes a, bytes b)
{
    if (b.size() < a.size()) {
        throw TerminalException(ErrorCode::InvalidArgument, "Second XOR operand shorter than the first.");
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] ^= b[i];
    }
    // b is a by-value copy that may hold key material, so it is wiped; the result keeps a's
    // length.
    OPENSSL_cleanse(b.data(), b.size());
    return a;
}

void CryptoHelper::ComputeSKs(const bytes* sharedSecret, bytes* out1, bytes* out2)
{
    if (sharedSecret == nullptr || out1 == nullptr || out2 == nullptr) {
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid session key argument.");
    }
    if (sharedSecret->empty()) {
        throw TerminalException(ErrorCode::InvalidArgument, "Shared secret empty.");
    }
    // The counter is appended as four big-endian bytes, and only the first 16 of the 32 digest
    // bytes are kept.
    auto derive = [sharedSecret](std::uint8_t counter) {
        SHA256 sha;
        sha.AppendData(*sharedSecret);
        sha.AppendData(bytes{0x00, 0x00, 0x00, counter});
        bytes digest = sha.GetHash();
        bytes key(digest.begin(), digest.begin() + 16);
        OPENSSL_cleanse(digest.data(), digest.size());
        return key;
    };
    // Both keys are derived before the outputs are touched, so a throw leaves the outputs
    // unchanged, and an output that points at the secret itself cannot alter the second key.
    bytes first = derive(1);
    bytes second = derive(2);
    // The old contents are wiped because move assignment releases that buffer without clearing it.
    OPENSSL_cleanse(out1->data(), out1->size());
    OPENSSL_cleanse(out2->data(), out2->size());
    *out1 = std::move(first);
    *out2 = std::move(second);
}

RSAPrivateComponents CryptoHelper::ExtractRSAPrivateComponents(const bytes& keyData, const bytes& aesKey,
                                                               std::uint64_t keySize, std::uint64_t objectKeySize)
{
    static const char* const parseError = "Error getting private key from passed data.";
    if (keyData.size() < 2) {
        throw TerminalException(ErrorCode::InvalidArgument, "Private key too small");
    }
    bytes der = keyData;
    Wipe wipeDer{der};
    // Any other start counts as encrypted key data.
    if (!(keyData[0] == 0x30 && keyData[1] == 0x82)) {
        if (aesKey.empty()) {
            throw TerminalException(ErrorCode::InternalError, parseError);
        }
        try {
            // No IV is set on the object. Decryption errors, such as a length that is not a whole
            // number of blocks, become the same parse error as bad DER.
            AES(aesKey, 256, AESMode::CBC).Decrypt(der);
        } catch (const TerminalException&) {
            throw TerminalException(ErrorCode::InternalError, parseError);
        }
    }
    // d2i takes the length as a long.
    if (der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
        throw TerminalException(ErrorCode::InternalError, parseError);
    }
    const unsigned char* cursor = der.data();
    PKeyPtr pkey(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size())), &EVP_PKEY_free);
    if (!pkey || !EVP_PKEY_is_a(pkey.get(), "RSA")) {
        throw TerminalException(ErrorCode::InternalError, parseError);
    }

    // keySize 0 defers to objectKeySize. Example: 0 with an object size of 256 gives 128-byte
    // components, half the size value.
    const std::uint64_t size = keySize == 0 ? objectKeySize : keySize;
    std::size_t length = 0;
    if (size == 256) {
        length = 128;
    } else if (size == 128) {
        length = 64;
    } else {
        throw TerminalException(ErrorCode::InvalidArgument, "Unknown key size.");
    }

    BnPtr p = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    BnPtr q = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    BnPtr qInv = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    BnPtr dp = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
    BnPtr dq = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
    // Any missing CRT value fails the whole extraction, and no output is returned.
    if (!p || !q || !qInv || !dp || !dq) {
        throw TerminalException(ErrorCode::InternalError, parseError);
    }
    RSAPrivateComponents out;
    // Every component is padded to the same length; a longer one would keep its own size.
    out.P = BnBytes(p.get(), length);
    out.Q = BnBytes(q.get(), length);
    out.QInv = BnBytes(qInv.get(), length);
    out.DP = BnBytes(dp.get(), length);
    out.DQ = BnBytes(dq.get(), length);
    return out;
}

RSAPublicComponents CryptoHelper::ExtractRSAPublicComponents(const bytes& der)
{
    static const char* const parseError = "Error getting public key from passed data.";
    // The same long limit as on the private path.
    if (der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
        throw TerminalException(ErrorCode::InternalError, parseError);
    }
    const unsigned char* cursor = der.data();
    PKeyPtr pkey(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())), &EVP_PKEY_free);
    if (!pkey || !EVP_PKEY_is_a(pkey.get(), "RSA")) {
        throw TerminalException(ErrorCode::InternalError, parseError);
    }
    BnPtr n = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_N);
    BnPtr e = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_E);
    if (!n || !e) {
        throw TerminalException(ErrorCode::InternalError, parseError);
    }
    RSAPublicComponents out;
    // Length 0 keeps the minimal form, so the common exponent 65537 comes out as 01 00 01.
    out.Modulus = BnBytes(n.get(), 0);
    out.Exponent = BnBytes(e.get(), 0);
    return out;
}

} // namespace Dov::Ziruvorozo::Terminal
