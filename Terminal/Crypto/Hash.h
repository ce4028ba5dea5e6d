#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// Buffering message digest that also knows the DigestInfo prefix an RSA
// signature of its digest needs. A failing digest facility is reported by
// throwing the failure message as `const char*` (callers rely on that).
class Hash {
public:
    Hash(const std::string& algorithmName, std::uint64_t digestSize, const std::string& digestInfoPrefixHex);
    // Virtual so that an owner holding the base pointer destroys it soundly.
    virtual ~Hash();

    void AppendData(const bytes& data);
    void AppendData(const std::uint8_t* data, std::uint64_t length);
    // Empties the input; a digest set with SetHash stays.
    void ClearData();

    // Computes the digest of all input unless it was set from outside.
    bytes GetHash();
    // Copies the digest into `out`, which must hold at least GetHashSize() bytes
    // (else -4); the length of `out` is not changed.
    void GetHash(bytes& out);

    // At most GetHashSize() bytes (else -4); copied over the start of the digest.
    void SetHash(const bytes& digest);
    // Reads exactly GetHashSize() bytes from `digest`.
    void SetHash(const std::uint8_t* digest);

    std::uint64_t GetHashSize() const;
    std::string GetAlgorithmName() const;
    // DigestInfo prefix (DER) of PKCS #1.
    bytes GetASN1Identifier() const;

    virtual void CalculateHash() = 0;

protected:
    // Digests the whole input with the named OpenSSL digest into the digest field.
    void Digest(const char* opensslName, const char* failureMessage);

    bytes input;
    bytes digest;
    std::uint64_t digestSize;
    std::string algorithmName;
    std::string digestInfoPrefix;
    bool preset = false;
};

class MD5 : public Hash {
public:
    MD5();
    void CalculateHash() override;
};

class SHA1 : public Hash {
public:
    SHA1();
    void CalculateHash() override;
};

class SHA256 : public Hash {
public:
    SHA256();
    void CalculateHash() override;
};

class SHA384 : public Hash {
public:
    SHA384();
    void CalculateHash() override;
};

class SHA512 : public Hash {
public:
    SHA512();
    void CalculateHash() override;
};

} // namespace Dov::Ziruvorozo::Terminal
