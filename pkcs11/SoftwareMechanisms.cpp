/*
 * Checks RSA and ECDSA signatures and makes RSA ciphertexts with OpenSSL, using the public key
 * that PublicKeyOf takes from the certificate object sharing the key object's CKA_ID. Each
 * mechanism builds a fresh EVP_PKEY_CTX through ContextFor, which frees it on return, and clears
 * OpenSSL's error queue after its library calls. Bad lengths and failed library calls become PKCS
 * #11 return codes rather than exceptions.
 */
#include "pkcs11/SoftwareMechanisms.h"

#include "pkcs11/Pkcs11Object.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

using Terminal::bytes;

using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Null when OpenSSL cannot make the context; every caller tests it before use.
Context ContextFor(EVP_PKEY* key)
{
    return Context(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
}

// The DER ECDSA-Sig-Value of r followed by s, two halves of equal length.
bytes DerOfHalves(const CK_BYTE* signature, CK_ULONG signatureLength)
{
    // VerifyEC calls this only with twice the curve's byte length, so the length is even: a
    // 64-byte P-256 signature gives two 32-byte halves.
    const int half = static_cast<int>(signatureLength / 2);
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    BIGNUM* r = BN_bin2bn(signature, half, nullptr);
    BIGNUM* s = BN_bin2bn(signature + half, half, nullptr);
    // Until ECDSA_SIG_set0 succeeds, sig does not own the numbers, so they are freed here; BN_free
    // ignores null.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return bytes();
    }
    // The first call only measures the encoding; the second writes it into der.
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0)
        return bytes();
    bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_ECDSA_SIG(sig.get(), &out);
    return der;
}

// The hash is checked as given, without being hashed again.
bool VerifiesAsDer(EVP_PKEY* key, const CK_BYTE* hash, CK_ULONG hashLength, const CK_BYTE* der, std::size_t length)
{
    const Context context = ContextFor(key);
    return context && EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_verify(context.get(), der, length, hash, hashLength) == 1;
}

} // namespace

std::shared_ptr<EVP_PKEY> SoftwareMechanisms::PublicKeyOf(const std::vector<std::shared_ptr<Pkcs11Object>>& objects,
                                                          const Pkcs11Object& key)
{
    // The key's ID is a hex string; as bytes it matches the CKA_ID attribute, so "01" becomes the
    // single byte 0x01.
    bytes id = Terminal::ToByteVector(key.GetId(), Terminal::Encoding::Hex);
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    const CK_ATTRIBUTE isCertificate{CKA_CLASS, &certificateClass, sizeof(certificateClass)};
    const CK_ATTRIBUTE hasId{CKA_ID, id.data(), id.size()};
    // The first certificate object that matches both attributes wins; null entries are skipped.
    for (const auto& object : objects) {
        if (object && object->IsMatch(isCertificate) && object->IsMatch(hasId))
            return object->CertificateKey();
    }
    return nullptr;
}

CK_RV SoftwareMechanisms::VerifyRSA(EVP_PKEY* key, const CK_BYTE* data, CK_ULONG dataLength,
                                    const CK_BYTE* signature, CK_ULONG signatureLength, bytes& block)
{
    if (signatureLength == 0)
        return CKR_SIGNATURE_LEN_RANGE;
    if (key == nullptr)
        return CKR_GENERAL_ERROR;
    const Context context = ContextFor(key);
    // Starts at the modulus size (256 for a 2048-bit key) and is clamped at zero so a negative
    // size cannot become huge; recovery lowers it to the payload length.
    std::size_t recovered = static_cast<std::size_t>(std::max(EVP_PKEY_get_size(key), 0));
    block.assign(recovered, 0);
    const bool opened = context && EVP_PKEY_verify_recover_init(context.get()) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_verify_recover(context.get(), block.data(), &recovered, signature, signatureLength) == 1;
    ERR_clear_error();
    // A failed recovery and a length mismatch both give CKR_SIGNATURE_LEN_RANGE with an empty
    // block, e.g. 51 recovered bytes against 32 bytes of data.
    if (!opened || recovered != dataLength) {
        block.clear();
        return CKR_SIGNATURE_LEN_RANGE;
    }
    block.resize(recovered);
    return std::equal(block.begin(), block.end(), data) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV SoftwareMechanisms::VerifyEC(EVP_PKEY* key, const CK_BYTE* hash, CK_ULONG hashLength, const CK_BYTE* signature,
                                   CK_ULONG signatureLength)
{
    if (signatureLength == 0)
        return CKR_SIGNATURE_LEN_RANGE;
    if (key == nullptr)
        return CKR_GENERAL_ERROR;
    bool verified = false;
    // r and s each as long as the curve's order.
    const CK_ULONG halves = 2 * static_cast<CK_ULONG>((EVP_PKEY_get_bits(key) + 7) / 8);
    // Example: a P-256 key has 256 bits, (256 + 7) / 8 = 32, so a 64-byte signature is read as r
    // and s; P-521 gives 66 and 132.
    if (signatureLength == halves) {
        const bytes der = DerOfHalves(signature, signatureLength);
        verified = !der.empty() && VerifiesAsDer(key, hash, hashLength, der.data(), der.size());
    }
    // Also reached when r and s do not verify, so a DER signature that happens to be exactly that
    // long is still tried as given.
    if (!verified)
        verified = VerifiesAsDer(key, hash, hashLength, signature, signatureLength);
    ERR_clear_error();
    return verified ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV SoftwareMechanisms::EncryptRSA(EVP_PKEY* key, const CK_BYTE* data, CK_ULONG dataLength, bytes& ciphertext)
{
    if (key == nullptr)
        return CKR_GENERAL_ERROR;
    const Context context = ContextFor(key);
    // One modulus long; any failure, such as data longer than PKCS #1 v1.5 allows (245 bytes for a
    // 2048-bit key), gives CKR_DATA_LEN_RANGE and leaves ciphertext unchanged.
    std::size_t length = static_cast<std::size_t>(std::max(EVP_PKEY_get_size(key), 0));
    bytes out(length);
    const bool encrypted = context && EVP_PKEY_encrypt_init(context.get()) == 1 &&
                           EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
                           EVP_PKEY_encrypt(context.get(), out.data(), &length, data, dataLength) == 1;
    ERR_clear_error();
    if (!encrypted)
        return CKR_DATA_LEN_RANGE;
    out.resize(length);
    ciphertext = std::move(out);
    return CKR_OK;
}

} // namespace Dov::Ziruvorozo::Pkcs11
