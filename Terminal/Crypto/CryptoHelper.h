#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

enum class PaddingType : std::int32_t {
    Iso9797M2 = 0, // 0x80 then 0x00 bytes; always at least one byte added
    Pkcs7 = 1,     // n bytes of value n, 1..block size
};

// RSA private-key CRT components, each left-padded to the component length.
struct RSAPrivateComponents {
    bytes P;
    bytes Q;
    bytes QInv;
    bytes DP;
    bytes DQ;
};

// RSA public-key values as minimal unsigned big-endian bytes.
struct RSAPublicComponents {
    bytes Modulus;
    bytes Exponent;
};

// Stateless cryptographic operations of the secure channels and card profiles.
// Failures raise TerminalException; no key material ever reaches a message.
class PrivateKey;
class PublicKey;

class CryptoHelper {
public:
    CryptoHelper() = delete;

    // Block size must not be 0 (-4); other padding types raise -4 "Invalid padding type.".
    static void PadData(bytes& data, PaddingType type, std::uint64_t blockSize);
    // Pkcs7: a count larger than the data raises std::length_error, data unchanged.
    // Iso9797M2: data without a 0x80 byte raises -4 "Invalid padding.", data unchanged.
    static void UnPadData(bytes& data, PaddingType type);

    // ISO/IEC 9797-1 MAC algorithm 3 (single DES, padding method 2), 16-byte key.
    static bytes CalculateRetailMAC(bytes data, const bytes& key);
    // The same over the send-sequence counter (one 8-byte block) followed by the data;
    // an empty counter means none.
    static bytes CalculateRetailMAC(bytes data, const bytes& key, const bytes& ssc);

    // MAC algorithm 3 whose CBC chain starts at `iv` (8 bytes). Pads `data` in place
    // and replaces it by its CBC ciphertext; `mac` receives the 8-byte MAC.
    static void CalculateCMAC(bytes& data, const std::uint8_t* key16, const bytes& iv, bytes& mac);

    // CMAC of NIST SP 800-38B; cipherName e.g. "AES-128-CBC". Failures raise -1.
    static bytes CalculateAESCMAC(bytes data, const bytes& key, const std::string& cipherName);

    // Random bytes from OpenSSL's generator; empty for count <= 0.
    static bytes GetChallenge(std::int32_t count);

    // Shifts the whole string, read as one big-endian number, left by `bits`.
    static void ShiftLeft(bytes& data, std::int32_t bits);

    // Byte-wise XOR over the first operand's length; `b` must be at least as long (-4).
    static bytes XOR(bytes a, bytes b);

    // out1 = SHA-256(secret || 00000001)[0..16), out2 = SHA-256(secret || 00000002)[0..16).
    static void ComputeSKs(const bytes* sharedSecret, bytes* out1, bytes* out2);

    // The parsing half of the RSA imports into card key objects.
    // keyData starting 30 82 is DER (PKCS #1 or PKCS #8); otherwise it is decrypted first
    // with AES-256-CBC, zero IV, under aesKey. keySize 256 or 128 (or 0: objectKeySize
    // decides) gives components of 128 or 64 bytes.
    static RSAPrivateComponents ExtractRSAPrivateComponents(const bytes& keyData, const bytes& aesKey,
                                                            std::uint64_t keySize, std::uint64_t objectKeySize);
    // DER SubjectPublicKeyInfo of an RSA key.
    static RSAPublicComponents ExtractRSAPublicComponents(const bytes& der);

    // The imports themselves fill card key objects, so they are defined with
    // those objects in the card layer (Terminal/Card/KeyImport.cpp).
    // Fills P, Q, QInv, DP and DQ; keySize 0 takes the object's own KeySize. The
    // object changes only when every check has passed; a null object raises -4.
    static void ExtractRSAPrivateDataIntoPrivateKeyObject(const bytes& keyData, const bytes& aesKey,
                                                          PrivateKey* key, std::uint64_t keySize);
    // Fills Modulus and Exponent from a DER SubjectPublicKeyInfo.
    static void ExtractRSAPublicDataIntoPublicKeyObject(const bytes& der, PublicKey* key);
};

} // namespace Dov::Ziruvorozo::Terminal
