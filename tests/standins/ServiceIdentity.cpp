/*
 * Builds a throwaway TLS identity. It makes a new test CA and a P-256 server key, then has the CA
 * issue a server certificate whose name is the first DNS name, or `name` when there are none. That
 * certificate gets a subjectAltName listing every DNS name and is signed again under the CA key.
 * The result holds the CA certificate PEM, and the server key PEM followed by the server
 * certificate PEM.
 */
#include "tests/standins/ServiceIdentity.h"

#include "tests/vcard/CardCrypto.h"
#include "tests/vcard/CardImageFactory.h"

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace Dov::Ziruvorozo::StandIns {

namespace {

using namespace Dov::Ziruvorozo::Terminal::Vcard;

// The card images' issuer makes the certificate; a server's also needs the
// names a client checks, so they are added and the certificate signed again.
void AddNamesAndSign(X509* certificate, const TestCa& ca, const std::vector<std::string>& dnsNames)
{
    // With no DNS names the certificate stays as issued, with no subjectAltName and its first
    // signature.
    if (dnsNames.empty())
        return;
    std::string names;
    // For {"localhost", "issuer.test"} this builds "DNS:localhost,DNS:issuer.test", the config
    // text that X509V3_EXT_conf_nid parses.
    for (const auto& name : dnsNames)
        names += (names.empty() ? "DNS:" : ",DNS:") + name;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, ca.certificate.get(), certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names.c_str());
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1)
        throw std::runtime_error("cannot add the server's names");
    X509_EXTENSION_free(extension);
    // Adding the extension changes the signed content, so the certificate is signed again with
    // SHA-256 under the CA key.
    if (X509_sign(certificate, ca.key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("cannot sign the server certificate");
}

} // namespace

ServiceIdentity MakeServiceIdentity(const std::string& name, const std::vector<std::string>& dnsNames)
{
    const TestCa ca = MakeTestCa("Kestrona Service Test CA " + name);
    const KeyHandle serverKey = GenerateEc("P-256");
    const CertificateHandle server = IssueCertificate(
        ca, serverKey, {dnsNames.empty() ? name : dnsNames.front(), "digitalSignature", "serverAuth"});
    AddNamesAndSign(server.get(), ca, dnsNames);

    return {CertificatePem(ca.certificate), KeyToPem(serverKey) + CertificatePem(server)};
}

} // namespace Dov::Ziruvorozo::StandIns
