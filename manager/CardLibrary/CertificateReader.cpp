// The card manager's reading of a certificate: what the card library reads,
// and the validity times, which the certificate panel shows.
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
