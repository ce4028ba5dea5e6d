/*
 * A buffering digest: AppendData collects all input, and GetHash hands it to a named OpenSSL
 * digest through Digest, which each subclass's CalculateHash calls with its own name. Each
 * subclass fixes the name, digest length and DigestInfo prefix at construction. SetHash stores a
 * digest from outside and sets preset, so GetHash returns that digest unchanged until the next
 * AppendData.
 */
#include "Terminal/Crypto/Hash.h"

#include "Terminal/Foundation/TerminalException.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace Dov::Ziruvorozo::Terminal {

// The digest is zero-filled to its full length up front, so SetHash and Digest always write into a
// buffer of digestSize bytes.
Hash::Hash(const std::string& algorithmName, std::uint64_t digestSize, const std::string& digestInfoPrefixHex)
    : digest(digestSize, 0), digestSize(digestSize), algorithmName(algorithmName),
      digestInfoPrefix(digestInfoPrefixHex)
{
}

Hash::~Hash()
{
    // Input and digest may be key material (session-key derivation).
    OPENSSL_cleanse(input.data(), input.size());
    OPENSSL_cleanse(digest.data(), digest.size());
}

void Hash::AppendData(const bytes& data)
{
    AppendData(data.data(), data.size());
}

void Hash::AppendData(const std::uint8_t* data, std::uint64_t length)
{
    // Cleared even for empty appends, so any AppendData call makes the next GetHash recompute.
    preset = false;
    if (length == 0) {
        return;
    }
    const std::uint64_t total = input.size() + length;
    if (input.capacity() < total) {
        // Grown by hand so the old buffer, which may hold key material, is
        // wiped instead of being freed as it is.
        bytes larger;
        // Doubling keeps appends amortized: a capacity of 32 holding 20 bytes, plus 20 more,
        // reserves 64.
        larger.reserve(std::max<std::uint64_t>(total, 2 * input.capacity()));
        larger.assign(input.begin(), input.end());
        OPENSSL_cleanse(input.data(), input.size());
        input.swap(larger);
    }
    input.insert(input.end(), data, data + length);
}

void Hash::ClearData()
{
    OPENSSL_cleanse(input.data(), input.size());
    // clear keeps the buffer's capacity; preset is left untouched.
    input.clear();
}

bytes Hash::GetHash()
{
    if (!preset) {
        // Re-digests all buffered input on every call.
        CalculateHash();
    }
    return digest;
}

void Hash::GetHash(bytes& out)
{
    if (out.size() < digestSize) {
        throw TerminalException(ErrorCode::InvalidArgument, "Output buffer smaller than the hash size.");
    }
    if (!preset) {
        CalculateHash();
    }
    std::copy(digest.begin(), digest.end(), out.begin());
}

void Hash::SetHash(const bytes& value)
{
    if (value.size() > digestSize) {
        throw TerminalException(ErrorCode::InvalidArgument, "Hash value longer than the hash size.");
    }
    preset = true;
    // A shorter value overwrites only the start; the later bytes keep their earlier content.
    std::copy(value.begin(), value.end(), digest.begin());
}

void Hash::SetHash(const std::uint8_t* value)
{
    preset = true;
    std::copy(value, value + digestSize, digest.begin());
}

std::uint64_t Hash::GetHashSize() const
{
    return digestSize;
}

std::string Hash::GetAlgorithmName() const
{
    return algorithmName;
}

bytes Hash::GetASN1Identifier() const
{
    return ToByteVector(digestInfoPrefix, Encoding::Hex);
}

void Hash::Digest(const char* opensslName, const char* failureMessage)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const EVP_MD* md = EVP_get_digestbyname(opensslName);
    // Failures throw the message itself, not a TerminalException.
    if (!ctx || md == nullptr || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        throw failureMessage;
    }
    // Empty input skips the update and yields the digest of the empty message.
    if (!input.empty() && EVP_DigestUpdate(ctx.get(), input.data(), input.size()) != 1) {
        throw failureMessage;
    }
    // Checked before the final call because that call writes the digest's full size into a buffer
    // of exactly digestSize bytes.
    if (static_cast<std::uint64_t>(EVP_MD_get_size(md)) != digestSize) {
        throw failureMessage;
    }
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &written) != 1) {
        throw failureMessage;
    }
}

MD5::MD5() : Hash("MD5", 16, "3020300C06082A864886F70D020505000410") {}
void MD5::CalculateHash() { Digest("MD5", "Unable to initialize and calculate MD5 hash."); }

SHA1::SHA1() : Hash("SHA1", 20, "3021300906052B0E03021A05000414") {}
void SHA1::CalculateHash() { Digest("SHA1", "Unable to initialize and calculate SHA1 hash."); }

SHA256::SHA256() : Hash("SHA256", 32, "3031300D060960864801650304020105000420") {}
void SHA256::CalculateHash() { Digest("SHA256", "Unable to initialize and calculate SHA256 hash."); }

SHA384::SHA384() : Hash("SHA384", 48, "3041300D060960864801650304020205000430") {}
void SHA384::CalculateHash() { Digest("SHA384", "Unable to initialize and calculate SHA384 hash."); }

SHA512::SHA512() : Hash("SHA512", 64, "3051300D060960864801650304020305000440") {}
void SHA512::CalculateHash() { Digest("SHA512", "Unable to initialize and calculate SHA512 hash."); }

} // namespace Dov::Ziruvorozo::Terminal
