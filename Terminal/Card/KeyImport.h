#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

class PrivateKey;
class PublicKey;

// Fills P, Q, QInv, DP and DQ of the key object from an RSA private key (DER,
// or encrypted under aesKey, see CryptoHelper::ExtractRSAPrivateComponents).
// keySize 0 takes the object's own KeySize. The object is changed only when
// every check has passed; a null object raises -4.
void ExtractRSAPrivateDataIntoPrivateKeyObject(
    const bytes& keyData, const bytes& aesKey, PrivateKey* key, std::uint64_t keySize);

// Fills Modulus and Exponent of the key object from a DER SubjectPublicKeyInfo.
void ExtractRSAPublicDataIntoPublicKeyObject(const bytes& der, PublicKey* key);

} // namespace Dov::Ziruvorozo::Terminal
