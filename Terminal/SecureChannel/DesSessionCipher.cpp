// Single DES (the retail MAC's chain) lives only in OpenSSL's legacy provider
// when reached through EVP, so this file uses the low-level DES functions, as
// the card library's DES helper does; their deprecation is silenced here only.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Terminal/SecureChannel/DesSessionCipher.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <algorithm>
#include <cstring>

namespace Dov::Ziruvorozo::Terminal {

// enc1 and enc2 hold the two 8-byte halves of KEnc for two-key triple DES, and mac1 and mac2 the
// halves of KMac; the destructor wipes all four.
struct DesSessionCipher::Schedules {
    DES_key_schedule enc1;
    DES_key_schedule enc2;
    DES_key_schedule mac1;
    DES_key_schedule mac2;

    ~Schedules() { OPENSSL_cleanse(this, sizeof *this); }
};

namespace {

// The unchecked set-up takes any 8 bytes without testing parity or weak keys; the local copy is
// wiped once the schedule is made.
void SetKey(const std::uint8_t* key, DES_key_schedule& schedule)
{
    DES_cblock block;
    std::memcpy(block, key, sizeof block);
    DES_set_key_unchecked(&block, &schedule);
    OPENSSL_cleanse(block, sizeof block);
}

} // namespace

DesSessionCipher::DesSessionCipher(const bytes& kEnc, const bytes& kMac) : schedules(new Schedules)
{
    SetKey(kEnc.data(), schedules->enc1);
    SetKey(kEnc.data() + BlockSize, schedules->enc2);
    SetKey(kMac.data(), schedules->mac1);
    SetKey(kMac.data() + BlockSize, schedules->mac2);
}

DesSessionCipher::~DesSessionCipher() = default;

void DesSessionCipher::Encrypt(std::uint8_t* data, std::size_t length) const
{
    // A fresh zero IV on each call makes every Encrypt its own chain; the call overwrites the IV,
    // so it is wiped afterwards.
    DES_cblock iv = {};
    DES_ede2_cbc_encrypt(data, data, static_cast<long>(length), &schedules->enc1, &schedules->enc2, &iv, DES_ENCRYPT);
    OPENSSL_cleanse(iv, sizeof iv);
}

void DesSessionCipher::Decrypt(std::uint8_t* data, std::size_t length) const
{
    DES_cblock iv = {};
    DES_ede2_cbc_encrypt(data, data, static_cast<long>(length), &schedules->enc1, &schedules->enc2, &iv, DES_DECRYPT);
    OPENSSL_cleanse(iv, sizeof iv);
}

DesSessionCipher::Mac::Mac(const DesSessionCipher& cipher) : cipher(cipher)
{
}

DesSessionCipher::Mac::~Mac()
{
    OPENSSL_cleanse(chain, sizeof chain);
    OPENSSL_cleanse(pending, sizeof pending);
}

// One CBC step under K1 alone: the buffered block is XORed into the chain and encrypted with
// single DES.
void DesSessionCipher::Mac::Block()
{
    for (std::size_t i = 0; i < BlockSize; ++i)
        chain[i] ^= pending[i];
    DES_ecb_encrypt(&chain, &chain, &cipher.schedules->mac1, DES_ENCRYPT);
    filled = 0;
}

// Buffers input and runs each full block at once, so filled stays below 8 between calls; 13 bytes,
// for example, run one block and leave 5 pending.
void DesSessionCipher::Mac::Update(const std::uint8_t* data, std::size_t length)
{
    while (length > 0) {
        const std::size_t take = std::min(length, BlockSize - filled);
        std::memcpy(pending + filled, data, take);
        filled += take;
        data += take;
        length -= take;
        if (filled == BlockSize)
            Block();
    }
}

void DesSessionCipher::Mac::Final(std::uint8_t (&out)[BlockSize])
{
    // filled is below 8 here, so the 0x80 always fits; with nothing pending, a whole block 80 00
    // 00 00 00 00 00 00 is added.
    pending[filled] = 0x80;
    std::memset(pending + filled + 1, 0, BlockSize - filled - 1);
    Block();
    DES_ecb_encrypt(&chain, &chain, &cipher.schedules->mac2, DES_DECRYPT);
    DES_ecb_encrypt(&chain, &chain, &cipher.schedules->mac1, DES_ENCRYPT);
    std::memcpy(out, chain, BlockSize);
}

} // namespace Dov::Ziruvorozo::Terminal
