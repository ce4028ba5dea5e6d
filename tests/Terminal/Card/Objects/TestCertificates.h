/*
 * Builds keys and certificates at test time through OpenSSL, for tests that need real DER input.
 * MakeRsaKey and MakeEcKey wrap quick key generation in owning pointers, and a CertificateSpec
 * drives MakeX509, which signs the certificate with the key it certifies. ToDer and
 * MakeCertificate turn a certificate into DER bytes, and MakeCertificateEndingInZero searches
 * serial numbers until that DER ends in 00. Sha1 and BigNumParameter read a digest and a minimal
 * key parameter for comparison with what the code under test produces.
 */
#pragma once

// Keys and certificates made at test time with OpenSSL.

#include "Terminal/Foundation/Conversions.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Testing {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

inline KeyPtr MakeRsaKey(unsigned int bits)
{
    // The pointer holds null if generation fails.
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)), &EVP_PKEY_free);
}

// curve: "P-256", "P-384", "P-521"
inline KeyPtr MakeEcKey(const char* curve)
{
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve), &EVP_PKEY_free);
}

struct CertificateSpec {
    long version = 2; // X.509 v3
    long serial = 0x01A2;
    std::string subjectCn = "Ana Horvat";
    std::string issuerCn = "Kestrona Test CA";
    std::string keyUsage;         // e.g. "critical,digitalSignature,nonRepudiation"
    std::string extendedKeyUsage; // e.g. "clientAuth,1.3.6.1.4.1.311.20.2.2"
};

// An empty value adds no extension; the certificate acts as both issuer and subject for the
// extension context, and X509_add_ext stores a copy, so the local extension is freed.
inline void AddExtension(X509* certificate, int nid, const std::string& value)
{
    if (value.empty())
        return;
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    ASSERT_NE(nullptr, extension) << value;
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

inline X509Ptr MakeX509(EVP_PKEY* key, const CertificateSpec& spec)
{
    X509Ptr certificate(X509_new(), &X509_free);
    X509_set_version(certificate.get(), spec.version);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), spec.serial);
    // The validity period runs from now to 365 days later: 3600 × 24 × 365 = 31,536,000 seconds.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24 * 365);
    X509_set_pubkey(certificate.get(), key);

    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>(spec.subjectCn.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestrona"), -1, -1, 0);
    // X509_set_issuer_name copies the name, so the separately built issuer is freed afterwards; it
    // differs from the subject even though the same key signs.
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>(spec.issuerCn.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), issuer);
    X509_NAME_free(issuer);

    // Extensions are added only for version value 2, since earlier versions cannot carry them.
    if (spec.version == 2) {
        AddExtension(certificate.get(), NID_key_usage, spec.keyUsage);
        AddExtension(certificate.get(), NID_ext_key_usage, spec.extendedKeyUsage);
    }
    // The certificate is signed with SHA-256 by the key it certifies.
    EXPECT_GT(X509_sign(certificate.get(), key, EVP_sha256()), 0);
    return certificate;
}

inline bytes ToDer(X509* certificate)
{
    unsigned char* buffer = nullptr;
    const int length = i2d_X509(certificate, &buffer);
    // A negative length from i2d_X509 yields empty bytes.
    bytes der(buffer, buffer + (length > 0 ? length : 0));
    OPENSSL_free(buffer);
    return der;
}

inline bytes MakeCertificate(EVP_PKEY* key, const CertificateSpec& spec = {})
{
    return ToDer(MakeX509(key, spec).get());
}

// Tries serial numbers until the encoding ends with a 00 byte (the last byte
// of the signature, so about one certificate in 256).
inline bytes MakeCertificateEndingInZero(EVP_PKEY* key)
{
    CertificateSpec spec;
    // Serials 1 to 19999 are tried; at about one hit in 256, the loop usually stops early.
    for (spec.serial = 1; spec.serial < 20000; ++spec.serial) {
        bytes der = MakeCertificate(key, spec);
        if (der.back() == 0x00)
            return der;
    }
    ADD_FAILURE() << "no signature ending in 00";
    return {};
}

inline bytes Sha1(const bytes& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The SHA-1 digest is 20 bytes long.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    return bytes(digest, digest + length);
}

inline bytes BigNumParameter(EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, name, &number);
    // BN_num_bytes gives the minimal big-endian length with no leading zeros, so callers comparing
    // against fixed-width fields must pad the result.
    bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, out.data());
    BN_free(number);
    return out;
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
