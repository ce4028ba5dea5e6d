#include "Terminal/Card/CertificateLoader.h"

#include "Terminal/Card/Certificate.h"
#include "Terminal/Foundation/TerminalException.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <mutex>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Every error OpenSSL queued, oldest first, and the queue emptied.
std::string OpenSslErrors()
{
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char line[256] = {};
        ERR_error_string_n(code, line, sizeof(line));
        text += (text.empty() ? "" : " ") + std::string(line);
    }
    return text;
}

// Older PKCS#12 files are encrypted with RC2, which OpenSSL keeps in its
// legacy provider. Loading a provider explicitly stops the default one from
// loading on demand, so the default provider is loaded first, by name. A
// system without the legacy module still reads the newer files.
void LoadProviders()
{
    // Unloaded at exit, before OpenSSL's own clean-up: a provider that is
    // never unloaded keeps what its module set up. Made by the first load,
    // not when the program starts: a program that links the card library and
    // reads no key file (the PKCS#11 module) loads no provider.
    struct Providers {
        OSSL_PROVIDER* standard = nullptr;
        OSSL_PROVIDER* legacy = nullptr;
        ~Providers()
        {
            if (legacy != nullptr)
                OSSL_PROVIDER_unload(legacy);
            if (standard != nullptr)
                OSSL_PROVIDER_unload(standard);
        }
    };
    static Providers providers;
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        providers.standard = OSSL_PROVIDER_load(nullptr, "default");
        providers.legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        ERR_clear_error();
    });
}

struct Pkcs12Parts {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    ~Pkcs12Parts()
    {
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(chain, X509_free);
    }
};

[[noreturn]] void Fail(ErrorCode code, const std::string& message)
{
    throw TerminalException(code, message);
}

} // namespace

CertificateBundle CertificateLoader::Load(const std::string& path, CertificateFormat format,
                                          const std::string& password)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        Fail(ErrorCode::OpenFileFailed, "Unable to open file " + path);
    const bytes content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    const int size = content.size() > std::size_t(INT_MAX) ? INT_MAX : int(content.size());
    if (!bio || size < 1 || BIO_write(bio.get(), content.data(), size) < 1)
        Fail(ErrorCode::InternalError, "Exception while writing data to openssl buffer. Error: " + OpenSslErrors());

    LoadProviders();

    if (format != CertificateFormat::Pkcs12)
        Fail(ErrorCode::InvalidArgument, "Unknown certificate format.");

    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> pkcs12(d2i_PKCS12_bio(bio.get(), nullptr), &PKCS12_free);
    if (!pkcs12)
        Fail(ErrorCode::InvalidFileFormat, "Error reading PFX file. Error: " + OpenSslErrors());

    Pkcs12Parts parts;
    if (PKCS12_parse(pkcs12.get(), password.c_str(), &parts.key, &parts.certificate, &parts.chain) != 1) {
        const std::string error = OpenSslErrors();
        Fail(error.find("mac verify failure") != std::string::npos ? ErrorCode::InvalidPassword
                                                                     : ErrorCode::InvalidFileFormat,
             "Error parsing PFX file. Error: " + error);
    }
    // OpenSSL names as the user certificate only one that matches the key: a
    // file of certificates alone lacks the key, not the certificate.
    if (parts.certificate == nullptr && parts.key == nullptr && sk_X509_num(parts.chain) > 0)
        Fail(ErrorCode::PrivateKeyMissing, "Error parsing PFX file. Private key not found.");
    if (parts.certificate == nullptr)
        Fail(ErrorCode::UserCertificateNotFound, "Error parsing PFX file. User certificate not found.");

    CertificateBundle bundle;
    // The certificate object takes the X.509 object over.
    X509* certificate = parts.certificate;
    parts.certificate = nullptr;
    bundle.certificate = std::make_shared<Certificate>(certificate);

    if (parts.key == nullptr)
        Fail(ErrorCode::PrivateKeyMissing, "Error parsing PFX file. Private key not found.");
    if (EVP_PKEY_get_base_id(parts.key) != EVP_PKEY_RSA)
        Fail(ErrorCode::InvalidPrivateKeyType, "Error parsing PFX file. Private key type is not valid.");

    // An RSA key's own encoding is PKCS#1 RSAPrivateKey.
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(parts.key, &der);
    if (length <= 0 || der == nullptr)
        Fail(ErrorCode::InternalError, "Error parsing PFX file. Error: " + OpenSslErrors());
    bundle.privateKey.assign(der, der + length);
    OPENSSL_clear_free(der, std::size_t(length));

    const int keyBits = bundle.certificate->GetKeyBits();
    if (keyBits != 1024 && keyBits != 2048)
        Fail(ErrorCode::InvalidPrivateKeySize, "Error parsing PFX file. Private key size is not valid.");
    return bundle;
}

} // namespace Dov::Ziruvorozo::Terminal
