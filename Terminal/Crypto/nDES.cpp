// Single DES lives only in OpenSSL's legacy provider when reached through EVP.
// Loading that provider would change the process-wide default library context
// (or need a private one) and depends on a module file found at run time, so
// the block primitive comes from the low-level DES functions instead; their
// deprecation is silenced for this translation unit only.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Terminal/Crypto/nDES.h"

#include "Terminal/Foundation/TerminalException.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>
#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Both single DES and triple DES work on 8-byte blocks, which is also the IV length.
constexpr std::size_t BlockSize = 8;

// Key schedules are built for each call and wiped by the destructor, so no expanded key outlives
// one transform.
struct Schedules {
    DES_key_schedule k1;
    DES_key_schedule k2;
    DES_key_schedule k3;
    bool single = false;

    explicit Schedules(const bytes& key)
    {
        DES_cblock block;
        std::memcpy(block, key.data(), BlockSize);
        DES_set_key_unchecked(&block, &k1);
        // An 8-byte key uses k1 alone with single DES, and k2 and k3 stay unset.
        single = key.size() == 8;
        if (!single) {
            std::memcpy(block, key.data() + 8, BlockSize);
            DES_set_key_unchecked(&block, &k2);
            if (key.size() == 24) {
                std::memcpy(block, key.data() + 16, BlockSize);
                DES_set_key_unchecked(&block, &k3);
            } else {
                // A 16-byte key reuses K1 as the third key, which gives the two-key EDE form
                // K1-K2-K1.
                k3 = k1;
            }
        }
        OPENSSL_cleanse(block, sizeof block);
    }

    // The struct holds only plain schedule data and a flag, so cleansing the whole object wipes
    // every schedule.
    ~Schedules() { OPENSSL_cleanse(this, sizeof *this); }

    // The input is copied into a local block first, so `in` and `out` may point to the same bytes.
    // `enc` is DES_ENCRYPT or DES_DECRYPT.
    void Block(const std::uint8_t* in, std::uint8_t* out, int enc)
    {
        DES_cblock input;
        DES_cblock output;
        std::memcpy(input, in, BlockSize);
        if (single) {
            DES_ecb_encrypt(&input, &output, &k1, enc);
        } else {
            DES_ecb3_encrypt(&input, &output, &k1, &k2, &k3, enc);
        }
        std::memcpy(out, output, BlockSize);
        OPENSSL_cleanse(input, sizeof input);
        OPENSSL_cleanse(output, sizeof output);
    }
};

} // namespace

nDES::nDES(bytes keyValue, DESMode desMode) : key(std::move(keyValue)), iv(BlockSize, 0), mode(desMode)
{
    // The key is wiped here because a constructor that throws never runs the destructor.
    if (key.size() != 8 && key.size() != 16 && key.size() != 24) {
        OPENSSL_cleanse(key.data(), key.size());
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid TDES key size.");
    }
}

nDES::~nDES()
{
    OPENSSL_cleanse(key.data(), key.size());
}

bool nDES::IsTwoKeyTDES() const
{
    return key.size() == 16;
}

void nDES::SetInitializationVector(bytes value)
{
    if (value.size() != BlockSize) {
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid IV size. Size must be 8");
    }
    iv = std::move(value);
}

void nDES::Encrypt(bytes& data) { _Encrypt(data, DES_ENCRYPT); }
void nDES::Decrypt(bytes& data) { _Encrypt(data, DES_DECRYPT); }

void nDES::Encrypt(const bytes& input, bytes& out)
{
    // The input is inserted in front of whatever `out` already holds, and all of `out` is then
    // transformed, so the combined length must meet the mode's rule.
    out.insert(out.begin(), input.begin(), input.end());
    _Encrypt(out, DES_ENCRYPT);
}

void nDES::Decrypt(const bytes& input, bytes& out)
{
    out.insert(out.begin(), input.begin(), input.end());
    _Encrypt(out, DES_DECRYPT);
}

void nDES::_Encrypt(bytes& data, int direction)
{
    // ECB changes only the first 8 bytes. For example, with 12 bytes the last 4 are left as they
    // are.
    if (mode == DESMode::ECB) {
        if (data.size() < BlockSize) {
            throw TerminalException(ErrorCode::InvalidArgument, "Data shorter than one DES block.");
        }
        Schedules(key).Block(data.data(), data.data(), direction);
        return;
    }
    // Empty data passes this check and runs no blocks, which leaves the IV unchanged.
    if (data.size() % BlockSize != 0) {
        throw TerminalException(ErrorCode::InvalidArgument, "Data length is not a multiple of the DES block size.");
    }
    Schedules schedules(key);
    std::uint8_t chain[BlockSize];
    std::memcpy(chain, iv.data(), BlockSize);
    for (std::size_t offset = 0; offset < data.size(); offset += BlockSize) {
        std::uint8_t* block = data.data() + offset;
        // CBC encryption XORs each plain block with the previous ciphertext (the IV for the first
        // block), and that new ciphertext becomes the next chain value.
        if (direction == DES_ENCRYPT) {
            for (std::size_t i = 0; i < BlockSize; ++i) {
                block[i] ^= chain[i];
            }
            schedules.Block(block, block, DES_ENCRYPT);
            std::memcpy(chain, block, BlockSize);
        } else {
            // The ciphertext is saved before the in-place decryption overwrites it, because it is
            // the chain value for the next block.
            std::uint8_t cipher[BlockSize];
            std::memcpy(cipher, block, BlockSize);
            schedules.Block(block, block, DES_DECRYPT);
            for (std::size_t i = 0; i < BlockSize; ++i) {
                block[i] ^= chain[i];
            }
            std::memcpy(chain, cipher, BlockSize);
        }
    }
    // Storing the last ciphertext block as the IV lets the next call on this object continue the
    // same chain.
    std::memcpy(iv.data(), chain, BlockSize);
}

} // namespace Dov::Ziruvorozo::Terminal
