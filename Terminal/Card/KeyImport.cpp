/*
 * Copies RSA key components, parsed and checked by CryptoHelper, into the card's key objects.
 * Private components live in WipedComponents, whose destructor wipes P, Q, QInv, DP and DQ both on
 * normal return and when a setter throws; a null key object is refused before anything is parsed.
 */
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Crypto/CryptoHelper.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

// The parsed components are private key material: wiped however the import ends.
struct WipedComponents {
    RSAPrivateComponents parts;
    ~WipedComponents()
    {
        WipeSecret(parts.P);
        WipeSecret(parts.Q);
        WipeSecret(parts.QInv);
        WipeSecret(parts.DP);
        WipeSecret(parts.DQ);
    }
};

} // namespace

void CryptoHelper::ExtractRSAPrivateDataIntoPrivateKeyObject(
    const bytes& keyData, const bytes& aesKey, PrivateKey* key, std::uint64_t keySize)
{
    if (key == nullptr)
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid PrivateKey pointer.");
    // Reads KeySize as unsigned 16-bit before widening: a stored -1 becomes 65535 rather than a
    // 64-bit value near 2^64, while 256 stays 256.
    const auto objectKeySize = static_cast<std::uint64_t>(static_cast<std::uint16_t>(key->GetKeySize()));
    WipedComponents components{CryptoHelper::ExtractRSAPrivateComponents(keyData, aesKey, keySize, objectKeySize)};
    key->SetP(components.parts.P);
    key->SetQ(components.parts.Q);
    key->SetQInv(components.parts.QInv);
    key->SetDP(components.parts.DP);
    key->SetDQ(components.parts.DQ);
}

void CryptoHelper::ExtractRSAPublicDataIntoPublicKeyObject(const bytes& der, PublicKey* key)
{
    if (key == nullptr)
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid PublicKey pointer.");
    RSAPublicComponents components = CryptoHelper::ExtractRSAPublicComponents(der);
    // Public components are moved into the key and are not wiped.
    key->SetModulus(std::move(components.Modulus));
    key->SetExponent(std::move(components.Exponent));
}

} // namespace Dov::Ziruvorozo::Terminal
