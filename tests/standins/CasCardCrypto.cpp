#include "tests/standins/CasCardCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::StandIns {

namespace {

constexpr std::size_t Gen2TokenLength = 80;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Bytes RunCipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& data, bool encrypt)
{
    const int block = EVP_CIPHER_get_block_size(cipher);
    if (data.empty() || data.size() % static_cast<std::size_t>(block) != 0)
        throw TokenRefused("Token length is not a whole number of blocks.");
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char zeroIv[16] = {};
    Bytes out(data.size() + static_cast<std::size_t>(block));
    int written = 0;
    int last = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), zeroIv, encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
        || EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1)
        throw std::runtime_error("cipher failed");
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

// Single DES as two-key triple DES with both halves equal.
Bytes SingleDes(const Bytes& key8, const Bytes& block, bool encrypt)
{
    Bytes doubled(key8);
    doubled.insert(doubled.end(), key8.begin(), key8.end());
    Bytes out = RunCipher(EVP_des_ede_ecb(), doubled, block, encrypt);
    OPENSSL_cleanse(doubled.data(), doubled.size());
    return out;
}

void RequireKeys(const CasCardKeys& keys)
{
    const bool gen1 = keys.generation == 1 && keys.encKey.size() == 16 && keys.macKey.size() == 16;
    const bool gen2 = keys.generation == 2 && (keys.encKey.size() == 16 || keys.encKey.size() == 32)
        && (keys.macKey.size() == 16 || keys.macKey.size() == 32);
    if (!gen1 && !gen2)
        throw std::invalid_argument("card keys do not fit the card generation");
}

} // namespace

Bytes TripleDesCbc(const Bytes& key16, const Bytes& data, bool encrypt)
{
    return RunCipher(EVP_des_ede_cbc(), key16, data, encrypt);
}

Bytes RetailMac(const Bytes& key16, const Bytes& data)
{
    Bytes padded(data);
    padded.push_back(0x80);
    while (padded.size() % 8 != 0)
        padded.push_back(0x00);
    const Bytes k1(key16.begin(), key16.begin() + 8);
    const Bytes k2(key16.begin() + 8, key16.end());
    Bytes k1k1(k1);
    k1k1.insert(k1k1.end(), k1.begin(), k1.end());
    const Bytes chain = RunCipher(EVP_des_ede_cbc(), k1k1, padded, true);
    const Bytes last(chain.end() - 8, chain.end());
    return SingleDes(k1, SingleDes(k2, last, false), true);
}

Bytes AesCbc(const Bytes& key, const Bytes& data, bool encrypt)
{
    return RunCipher(key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), key, data, encrypt);
}

Bytes AesCmac(const Bytes& key, const Bytes& data)
{
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr), EVP_MAC_free);
    if (!mac)
        throw std::runtime_error("CMAC unavailable");
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
    std::string cipher = key.size() == 16 ? "AES-128-CBC" : "AES-256-CBC";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher.data(), 0),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(16);
    std::size_t length = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1
        || EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1
        || EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1)
        throw std::runtime_error("CMAC failed");
    out.resize(length);
    return out;
}

Bytes ProtectTerminalToken(const CasCardKeys& keys, const Bytes& token)
{
    RequireKeys(keys);
    if (keys.generation == 1) {
        Bytes out = TripleDesCbc(keys.encKey, token, true);
        const Bytes mac = RetailMac(keys.macKey, out);
        out.insert(out.end(), mac.begin(), mac.end());
        return out;
    }
    Bytes out = AesCbc(keys.encKey, token, true);
    const Bytes mac = AesCmac(keys.macKey, out);
    out.insert(out.end(), mac.begin(), mac.end());
    return out;
}

Bytes OpenCardToken(const CasCardKeys& keys, const Bytes& answer)
{
    RequireKeys(keys);
    if (keys.generation == 1)
        return TripleDesCbc(keys.encKey, answer, false);

    if (answer.size() < Gen2TokenLength + 8 || answer.size() > Gen2TokenLength + 16)
        throw TokenRefused("Card answer has a wrong length.");
    const Bytes cryptogram(answer.begin(), answer.begin() + Gen2TokenLength);
    const Bytes cardMac(answer.begin() + Gen2TokenLength, answer.end());
    const Bytes mac = AesCmac(keys.macKey, cryptogram);
    if (CRYPTO_memcmp(mac.data(), cardMac.data(), cardMac.size()) != 0)
        throw TokenRefused("Wrong MAC.");
    return AesCbc(keys.encKey, cryptogram, false);
}

} // namespace Dov::Ziruvorozo::StandIns
