// A certificate read with its validity times, which the card manager's
// certificate panel shows. A file of its own: what links only the rest of
// the certificate (the PKCS#11 module) does not pull it in.
#include "Terminal/Card/Certificate.h"

#include "Terminal/Foundation/TerminalException.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

namespace Dov::Ziruvorozo::Terminal {

namespace {

std::string TimeText(const ASN1_TIME* time)
{
    if (time == nullptr)
        return std::string();
    const unsigned char* data = ASN1_STRING_get0_data(time);
    const int length = ASN1_STRING_length(time);
    return data != nullptr && length > 0 ? std::string(reinterpret_cast<const char*>(data), std::size_t(length))
                                         : std::string();
}

} // namespace

Certificate::Certificate(x509_st* certificate)
{
    if (certificate == nullptr)
        throw TerminalException(ErrorCode::InvalidArgument, "No certificate given.");
    X509Certificate.reset(certificate, &X509_free);
    ExtractCertificateInfo();
    ExtractValidity();
}

void Certificate::ExtractValidity()
{
    if (!X509Certificate)
        ExtractX509Certificate();
    ValidFrom = TimeText(X509_get0_notBefore(X509Certificate.get()));
    ValidTo = TimeText(X509_get0_notAfter(X509Certificate.get()));
}

} // namespace Dov::Ziruvorozo::Terminal
