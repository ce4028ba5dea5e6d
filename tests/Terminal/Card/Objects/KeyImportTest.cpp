/*
 * Exports an OpenSSL-generated RSA key as DER, imports it through CryptoHelper into a PrivateKey
 * or PublicKey object, and compares the filled fields with the key's own parameters read back
 * through OpenSSL. Encode gives the DER in the requested structure, and Padded left-fills with
 * zero bytes so that minimal big-number bytes can be compared with fixed-width fields. The checks
 * cover three things: the widths of the private components, imports that are refused and must
 * leave the object's fields empty, and the minimal modulus and exponent of a public key.
 */
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Crypto/CryptoHelper.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Card/Objects/TestCertificates.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>

using namespace Dov::Ziruvorozo::Terminal;
using namespace Dov::Ziruvorozo::Terminal::Testing;

namespace {

// Encodes the selected parts of the key as DER in the named structure ("type-specific" for the key
// pair, "SubjectPublicKeyInfo" for the public part), and copies OpenSSL's buffer into bytes before
// freeing it.
bytes Encode(EVP_PKEY* key, int selection, const char* structure)
{
    OSSL_ENCODER_CTX* context = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", structure, nullptr);
    unsigned char* data = nullptr;
    size_t length = 0;
    EXPECT_EQ(1, OSSL_ENCODER_to_data(context, &data, &length));
    OSSL_ENCODER_CTX_free(context);
    bytes out(data, data + length);
    OPENSSL_free(data);
    return out;
}

// Inserts zero bytes in front until the value is length bytes long, so a 63-byte component padded
// to 64 gains one leading 00; callers pass values no longer than length.
bytes Padded(bytes value, std::size_t length)
{
    value.insert(value.begin(), length - value.size(), 0x00);
    return value;
}

} // namespace

TEST(KeyImport, RsaPrivateComponentsArePaddedToHalfTheKeySize)
{
    KeyPtr key = MakeRsaKey(1024);
    ScriptedHandler handler;
    // The object declares 128 bytes, which matches a 1024-bit key, so each CRT component is
    // expected at half that width: 64 bytes.
    PrivateKey privateKey(handler, "01", {}, 128, 0, 0xFF00, 0xFF00);
    const bytes der = Encode(key.get(), EVP_PKEY_KEYPAIR, "type-specific");
    CryptoHelper::ExtractRSAPrivateDataIntoPrivateKeyObject(der, {}, &privateKey, 0);

    const struct {
        const std::optional<bytes>& field;
        const char* parameter;
    } expected[] = {
        {privateKey.GetP(), OSSL_PKEY_PARAM_RSA_FACTOR1},
        {privateKey.GetQ(), OSSL_PKEY_PARAM_RSA_FACTOR2},
        {privateKey.GetDP(), OSSL_PKEY_PARAM_RSA_EXPONENT1},
        {privateKey.GetDQ(), OSSL_PKEY_PARAM_RSA_EXPONENT2},
        {privateKey.GetQInv(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(e.field.has_value()) << e.parameter;
        EXPECT_EQ(64u, e.field->size()) << e.parameter;
        // BigNumParameter returns minimal big-endian bytes, so a component whose top byte is zero
        // comes back shorter than 64 bytes and has to be padded before the comparison.
        EXPECT_EQ(Padded(BigNumParameter(key.get(), e.parameter), 64), *e.field) << e.parameter;
    }
}

TEST(KeyImport, RefusedImportLeavesTheKeyUntouched)
{
    ScriptedHandler handler;
    // The object declares 200 bytes while the key is 1024 bits (128 bytes), so the first import
    // below is expected to throw.
    PrivateKey privateKey(handler, "01", {}, 200, 0, 0xFF00, 0xFF00);
    KeyPtr key = MakeRsaKey(1024);
    const bytes der = Encode(key.get(), EVP_PKEY_KEYPAIR, "type-specific");
    // Three refusals: a size mismatch, a one-byte input that is not a key, and a null target
    // object.
    EXPECT_THROW(CryptoHelper::ExtractRSAPrivateDataIntoPrivateKeyObject(der, {}, &privateKey, 0), TerminalException);
    EXPECT_THROW(CryptoHelper::ExtractRSAPrivateDataIntoPrivateKeyObject(Hex("01"), {}, &privateKey, 128), TerminalException);
    EXPECT_THROW(CryptoHelper::ExtractRSAPrivateDataIntoPrivateKeyObject(der, {}, nullptr, 128), TerminalException);
    // None of the refused imports may have written a component.
    EXPECT_FALSE(privateKey.GetP());
    EXPECT_FALSE(privateKey.GetDQ());
}

TEST(KeyImport, RsaPublicKeyGivesMinimalModulusAndExponent)
{
    KeyPtr key = MakeRsaKey(1024);
    ScriptedHandler handler;
    PublicKey publicKey(handler, "01", {}, 128, 0xFF00, 0xFF00);
    CryptoHelper::ExtractRSAPublicDataIntoPublicKeyObject(Encode(key.get(), EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo"), &publicKey);
    // The modulus is compared in its minimal form, with no padding.
    EXPECT_EQ(BigNumParameter(key.get(), OSSL_PKEY_PARAM_RSA_N), publicKey.GetModulus());
    // 65537 is OpenSSL's default public exponent, and its minimal encoding is these three bytes.
    EXPECT_EQ(Hex("010001"), publicKey.GetExponent());
    // A two-byte DER that holds no key must be refused.
    EXPECT_THROW(CryptoHelper::ExtractRSAPublicDataIntoPublicKeyObject(Hex("3000"), &publicKey), TerminalException);
}
