#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

class Certificate;

// The kinds of key file CertificateLoader reads.
enum class CertificateFormat : int {
    Pkcs12 = 0,
};

// What a key file holds for a card's certificate slot: the RSA private key
// as PKCS#1 RSAPrivateKey DER (wiped when the bundle goes) and the user
// certificate.
struct CertificateBundle {
    bytes privateKey;
    std::shared_ptr<Certificate> certificate;
};

// Reads a key file with its password. Older PKCS#12 files (RC2-encrypted)
// are read too: the first load makes OpenSSL's legacy algorithms available
// beside its default ones. Only RSA keys of 1024 or 2048 bits are accepted.
// Failures raise TerminalException with empty details: -14 the file cannot
// be opened, -1 it is empty, -15 it is no PKCS#12 file, -16 the password is
// wrong, -18 no certificate, -17 no private key, -19 a key that is not RSA,
// -20 another key size.
class CertificateLoader {
public:
    CertificateLoader() = delete;

    static CertificateBundle Load(const std::string& path, CertificateFormat format, const std::string& password);
};

} // namespace Dov::Ziruvorozo::Terminal
