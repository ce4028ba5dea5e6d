#pragma once

// Keys, certificates and PKCS#12 files made with OpenSSL at test time for
// the tests of the key-file loader and of the card manager's certificate
// import.

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {

using KeyPtr = std::shared_ptr<EVP_PKEY>;
using CertificatePtr = std::shared_ptr<X509>;

inline KeyPtr RsaKey(unsigned bits)
{
    EVP_PKEY* key = EVP_RSA_gen(bits);
    if (key == nullptr)
        throw std::runtime_error("RSA key not made");
    return KeyPtr(key, &EVP_PKEY_free);
}

inline KeyPtr EcKey()
{
    EVP_PKEY* key = EVP_EC_gen("prime256v1");
    if (key == nullptr)
        throw std::runtime_error("EC key not made");
    return KeyPtr(key, &EVP_PKEY_free);
}

// A self-signed certificate of `key`, valid from a day ago for `validSeconds`
// from now (negative: expired).
inline CertificatePtr SelfSigned(const KeyPtr& key, const std::string& commonName, long validSeconds = 365L * 86400)
{
    CertificatePtr certificate(X509_new(), &X509_free);
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 0x1234);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validSeconds);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("certificate not signed");
    return certificate;
}

inline std::vector<std::uint8_t> Der(const CertificatePtr& certificate)
{
    unsigned char* buffer = nullptr;
    const int length = i2d_X509(certificate.get(), &buffer);
    std::vector<std::uint8_t> der(buffer, buffer + length);
    OPENSSL_free(buffer);
    return der;
}

// How a PKCS#12 file is protected: the current algorithms, or the RC2 of
// older files (which needs OpenSSL's legacy provider to write).
enum class Pkcs12Cipher { Current, LegacyRc2 };

// Writes a PKCS#12 file with the key and certificate given (either may be null).
inline void WritePkcs12(const std::string& path, const std::string& password, const KeyPtr& key,
                        const CertificatePtr& certificate, Pkcs12Cipher cipher = Pkcs12Cipher::Current)
{
    int keyNid = 0;
    int certificateNid = 0;
    OSSL_LIB_CTX* context = nullptr;
    if (cipher == Pkcs12Cipher::LegacyRc2) {
        // A library context of its own: the program's default context does
        // not get the legacy algorithms from the test.
        struct LegacyContext {
            OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
            OSSL_PROVIDER* standard = OSSL_PROVIDER_load(context, "default");
            OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(context, "legacy");
            ~LegacyContext()
            {
                if (legacy != nullptr)
                    OSSL_PROVIDER_unload(legacy);
                if (standard != nullptr)
                    OSSL_PROVIDER_unload(standard);
                OSSL_LIB_CTX_free(context);
            }
        };
        static const LegacyContext legacyContext;
        if (legacyContext.legacy == nullptr || legacyContext.standard == nullptr)
            throw std::runtime_error("legacy provider not loaded");
        context = legacyContext.context;
        keyNid = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
        certificateNid = NID_pbe_WithSHA1And40BitRC2_CBC;
    }
    PKCS12* pkcs12 = PKCS12_create_ex(password.c_str(), "slot", key.get(), certificate.get(), nullptr, keyNid,
                                      certificateNid, 0, 0, 0, context, nullptr);
    if (pkcs12 == nullptr)
        throw std::runtime_error("PKCS#12 not made");
    unsigned char* buffer = nullptr;
    const int length = i2d_PKCS12(pkcs12, &buffer);
    PKCS12_free(pkcs12);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(buffer), length);
    OPENSSL_free(buffer);
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
