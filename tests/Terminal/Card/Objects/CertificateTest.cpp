/*
 * Tests Certificate, which parses DER bytes and exposes the names, serial, fingerprint, key
 * parameters and usage checks of an X.509 certificate. Each certificate is made on the fly by
 * MakeCertificate from a key and a CertificateSpec, and RsaKey shares one RSA key so it is
 * generated only once. Caught turns the constructor's TerminalException into a Failure value and
 * records a failure when the bytes are accepted. Later tests check that trailing bytes are kept
 * but not hashed, that copies share the parsed X509, and that a FileCertificate passes a DER
 * ending in 00 through unchanged.
 */
#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Card/Objects/TestCertificates.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include <string>

using namespace Dov::Ziruvorozo::Terminal;
using namespace Dov::Ziruvorozo::Terminal::Testing;

namespace {

// One RSA key for the suite: 2048-bit generation is the slow part.
EVP_PKEY* RsaKey()
{
    // A function-local static, made on the first call and kept for the life of the program, so the
    // raw pointer stays valid in every test.
    static KeyPtr key = MakeRsaKey(2048);
    return key.get();
}

struct Failure {
    ErrorCode code;
    std::string message;
    std::string details;
};

// Returns what the refusal carried, so each test can check the code and message without writing
// its own try block.
Failure Caught(const bytes& der)
{
    try {
        Certificate certificate(der);
    } catch (const TerminalException& e) {
        return {e.code, e.message, e.details};
    }
    // Reached only when the constructor did not throw; the InternalError returned here also fails
    // the caller's code check.
    ADD_FAILURE() << "accepted";
    return {ErrorCode::InternalError, "none", ""};
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    // compare from position 0 never throws, and a text shorter than the prefix compares unequal,
    // so it gives false.
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST(Certificate, RsaCertificateFacts)
{
    CertificateSpec spec;
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    spec.extendedKeyUsage = "clientAuth";
    const bytes der = MakeCertificate(RsaKey(), spec);
    const Certificate certificate(der);

    EXPECT_EQ(der, certificate.GetDer());
    // Names come in the slash-separated one-line form, with attributes in their order in the
    // certificate.
    EXPECT_EQ("/CN=Ana Horvat/O=Kestrona", certificate.GetSubjectName());
    EXPECT_EQ("/CN=Kestrona Test CA", certificate.GetIssuerName());
    EXPECT_EQ(3, certificate.GetVersionNumber());
    // The serial as upper-case hex of its bytes, so 0x01A2 gives 01A2.
    EXPECT_EQ("01A2", certificate.GetSerialNumberText());
    // The fingerprint is the SHA-1 of the DER.
    EXPECT_EQ(Sha1(der), certificate.GetFingerprint());
    // A certificate parsed from DER leaves both validity texts empty.
    EXPECT_TRUE(certificate.GetValidFrom().empty());
    EXPECT_TRUE(certificate.GetValidTo().empty());

    EXPECT_EQ(Certificate::KeyTypeRsa, certificate.GetKeyType());
    EXPECT_EQ(2048, certificate.GetKeyBits());
    EXPECT_EQ(BigNumParameter(RsaKey(), OSSL_PKEY_PARAM_RSA_N), certificate.GetModulus());
    // Both come as big-endian bytes, so the exponent 65537 gives 01 00 01.
    EXPECT_EQ(Hex("010001"), certificate.GetExponent());
    EXPECT_TRUE(certificate.GetRsaKey());
    EXPECT_FALSE(certificate.GetEcKey());
    // The EC fields stay zero or empty for an RSA key.
    EXPECT_EQ(0, certificate.GetECCurveNID());
    EXPECT_EQ("", certificate.GetECName());
    EXPECT_TRUE(certificate.GetPointX().empty());

    Certificate copy = certificate;
    const bytes publicKey = copy.GetPublicKeyData();
    ASSERT_GE(publicKey.size(), 2u);
    // 30 82 is a SEQUENCE tag followed by a two-byte length.
    EXPECT_EQ(Hex("3082"), bytes(publicKey.begin(), publicKey.begin() + 2)) << "RSAPublicKey inside the bit string";

    // An attribute is found by short name, long name or dotted OID; an absent or unknown one gives
    // an empty string.
    EXPECT_EQ("Ana Horvat", certificate.GetSubjectX509Name("CN"));
    EXPECT_EQ("Ana Horvat", certificate.GetSubjectX509Name("commonName"));
    EXPECT_EQ("Ana Horvat", certificate.GetSubjectX509Name("2.5.4.3"));
    EXPECT_EQ("Kestrona", certificate.GetSubjectX509Name("O"));
    EXPECT_EQ("", certificate.GetSubjectX509Name("L"));
    EXPECT_EQ("", certificate.GetSubjectX509Name("NoSuchAttributeName"));

    // The serial as a whole DER INTEGER: tag 02, length 02, then 01 A2.
    EXPECT_EQ(Hex("02 02 01 A2"), certificate.GetSerialNumberDer());
    X509Ptr parsed(MakeX509(RsaKey(), spec));
    unsigned char* buffer = nullptr;
    // Given a null buffer pointer, i2d_X509_NAME allocates the buffer, so it is freed with
    // OPENSSL_free.
    const int length = i2d_X509_NAME(X509_get_issuer_name(parsed.get()), &buffer);
    EXPECT_EQ(bytes(buffer, buffer + length), certificate.GetIssuerDer());
    OPENSSL_free(buffer);
    const bytes subject = certificate.GetSubjectDer();
    // The subject DER is a whole Name, so it starts with the SEQUENCE tag 30.
    EXPECT_EQ(0x30, subject.front());
    EXPECT_NE(certificate.GetIssuerDer(), subject);

    EXPECT_TRUE(certificate.IsAllowClientAuthentication());
    // nonRepudiation in the key usage allows repudiation, while keyEncipherment is missing, so
    // encipherment is refused.
    EXPECT_TRUE(certificate.IsAllowRepudation());
    EXPECT_TRUE(certificate.IsAllowSignature());
    EXPECT_FALSE(certificate.IsAllowEncipherment());
}

TEST(Certificate, EcCurvesGiveSizesPointsAndNames)
{
    struct Case {
        const char* curve;
        int nid;
        const char* name;
        int bits;
        std::size_t coordinate;
    };
    for (const Case& c : {Case{"P-256", NID_X9_62_prime256v1, "prime256v1", 256, 32},
             Case{"P-384", NID_secp384r1, "secp384r1", 384, 48}, Case{"P-521", NID_secp521r1, "secp521r1", 528, 66}}) {
        KeyPtr key = MakeEcKey(c.curve);
        Certificate certificate(MakeCertificate(key.get()));
        EXPECT_EQ(Certificate::KeyTypeEc, certificate.GetKeyType()) << c.curve;
        EXPECT_EQ(c.bits, certificate.GetKeyBits()) << c.curve;
        EXPECT_EQ(c.nid, certificate.GetECCurveNID()) << c.curve;
        EXPECT_EQ(c.name, certificate.GetECName()) << c.curve;
        EXPECT_EQ(c.coordinate, certificate.GetPointX().size()) << c.curve;
        EXPECT_EQ(c.coordinate, certificate.GetPointY().size()) << c.curve;
        EXPECT_EQ(c.coordinate, certificate.GetCurvePrime().size()) << c.curve;
        EXPECT_FALSE(certificate.GetCurveA().empty());
        EXPECT_FALSE(certificate.GetCurveB().empty());

        bytes point = certificate.GetPublicKeyData();
        // An uncompressed point: the byte 04, then X and Y, each padded to the coordinate size.
        ASSERT_EQ(1 + 2 * c.coordinate, point.size());
        EXPECT_EQ(0x04, point[0]);
        bytes xy = certificate.GetPointX();
        xy.insert(xy.end(), certificate.GetPointY().begin(), certificate.GetPointY().end());
        EXPECT_EQ(bytes(point.begin() + 1, point.end()), xy);
        // An EC certificate leaves the RSA modulus empty.
        EXPECT_TRUE(certificate.GetModulus().empty());
    }
}

TEST(Certificate, VersionOneWithoutExtensions)
{
    CertificateSpec spec;
    spec.version = 0;
    spec.serial = 0;
    Certificate certificate(MakeCertificate(RsaKey(), spec));
    // The stored version 0 reads back as version number 1.
    EXPECT_EQ(1, certificate.GetVersionNumber());
    // A zero serial prints as an empty text.
    EXPECT_EQ("", certificate.GetSerialNumberText());
    // With no key usage extension, signature is the only use allowed.
    EXPECT_TRUE(certificate.IsAllowSignature());
    EXPECT_FALSE(certificate.IsAllowEncipherment());
    EXPECT_FALSE(certificate.IsAllowAgreement());
    EXPECT_FALSE(certificate.IsAllowRepudation());
    EXPECT_FALSE(certificate.IsAllowClientAuthentication());
}

TEST(Certificate, UsageTests)
{
    const std::string logon = "1.3.6.1.4.1.311.20.2.2";
    struct Case {
        std::string keyUsage;
        std::string extendedKeyUsage;
        bool signature, encipherment, agreement, repudiation, clientAuth;
    };
    // Each row gives the key usage and extended key usage written, then the five expected answers.
    // These rows show that with nonRepudiation, encipherment and agreement are refused unless the
    // extended usage holds the logon OID, and that OID allows both whatever the key usage says.
    const Case cases[] = {
        {"keyEncipherment,nonRepudiation", "", true, false, false, true, false},
        {"keyEncipherment,nonRepudiation", logon, true, true, true, true, false},
        {"digitalSignature", logon, true, true, true, false, false},
        {"", logon + ",clientAuth", false, true, true, false, true},
        {"keyEncipherment", "", true, true, false, false, false},
        {"keyAgreement", "", true, false, true, false, false},
        {"keyAgreement,nonRepudiation", "", true, false, false, true, false},
        {"", "emailProtection", true, false, false, false, false},
    };
    KeyPtr key = MakeEcKey("P-256");
    for (const Case& c : cases) {
        CertificateSpec spec;
        spec.keyUsage = c.keyUsage;
        spec.extendedKeyUsage = c.extendedKeyUsage;
        const Certificate certificate(MakeCertificate(key.get(), spec));
        const std::string label = c.keyUsage + " | " + c.extendedKeyUsage;
        EXPECT_EQ(c.signature, certificate.IsAllowSignature()) << label;
        EXPECT_EQ(c.encipherment, certificate.IsAllowEncipherment()) << label;
        EXPECT_EQ(c.agreement, certificate.IsAllowAgreement()) << label;
        EXPECT_EQ(c.repudiation, certificate.IsAllowRepudation()) << label;
        EXPECT_EQ(c.clientAuth, certificate.IsAllowClientAuthentication()) << label;
        // IsExtendedKeyUsage with the smart card logon NID must be true exactly in the rows whose
        // extended usage lists the logon OID.
        EXPECT_EQ(!c.extendedKeyUsage.empty() && c.extendedKeyUsage.find(logon) != std::string::npos,
            certificate.IsExtendedKeyUsage(NID_ms_smartcard_login))
            << label;
    }
    // A NID of -1 matches no usage.
    EXPECT_FALSE(Certificate(MakeCertificate(key.get())).IsKeyUsage(-1));
}

TEST(Certificate, FurtherBytesAreKeptButNotFingerprinted)
{
    const bytes der = MakeCertificate(RsaKey());
    bytes padded = der;
    // Adds three bytes after the end of the certificate.
    padded.insert(padded.end(), {0xFF, 0x00, 0x12});
    const Certificate certificate(padded);
    EXPECT_EQ(padded, certificate.GetDer());
    // The fingerprint covers only the certificate's own DER, not the bytes after it.
    EXPECT_EQ(Sha1(der), certificate.GetFingerprint());
}

TEST(Certificate, CopiesShareTheParsedCertificate)
{
    auto original = std::make_unique<Certificate>(MakeCertificate(RsaKey()));
    const Certificate copy = *original;
    // A copy holds the same X509 object rather than parsing the bytes again.
    EXPECT_EQ(original->GetX509Certificate().get(), copy.GetX509Certificate().get());
    const bytes subject = original->GetSubjectDer();
    original.reset();
    // The copy still works after the original is destroyed, so the shared X509 lives as long as
    // any holder.
    EXPECT_EQ(subject, copy.GetSubjectDer());
}

TEST(Certificate, DataThatIsNoCertificateIsRefused)
{
    // Empty input fails at the buffer-writing step, with a different message from the one used for
    // the malformed bytes below.
    auto e = Caught({});
    EXPECT_EQ(ErrorCode::InvalidArgument, e.code);
    EXPECT_TRUE(StartsWith(e.message, "Exception while writing data to openssl buffer. Error:")) << e.message;

    const bytes der = MakeCertificate(RsaKey());
    // A single byte, a SEQUENCE with no certificate inside, the certificate cut by one byte or
    // down to ten bytes, and a header that claims about 4 GiB of content.
    const bytes hostile[] = {
        Hex("00"),
        Hex("30 03 02 01 05"),
        bytes(der.begin(), der.end() - 1),
        bytes(der.begin(), der.begin() + 10),
        Hex("30 84 FF FF FF FF 00"),
    };
    for (const bytes& data : hostile) {
        e = Caught(data);
        EXPECT_EQ(ErrorCode::InvalidArgument, e.code);
        EXPECT_TRUE(StartsWith(e.message, "Unable to load certificate into BIO buffer. Error: ")) << e.message;
    }
}

// The fault this guards: a bare DER certificate whose last bytes are 00 lost
// them when the file's padding was cut by dropping trailing zeros, and the
// certificate no longer parsed.
TEST(Certificate, BareDerEndingInZeroKeepsItsZerosThroughTheCertificateFile)
{
    KeyPtr ecKey = MakeEcKey("P-256");
    KeyPtr rsaKey = MakeRsaKey(1024);
    for (EVP_PKEY* key : {ecKey.get(), rsaKey.get()}) {
        const bytes der = MakeCertificateEndingInZero(key);
        ASSERT_FALSE(der.empty());
        ASSERT_EQ(0x00, der.back());

        bytes content = der; // as read from a card file with unused space after it
        // Adds 200 zero bytes of unused file space after the certificate.
        content.resize(der.size() + 200, 0x00);
        ScriptedHandler handler;
        FileCertificate file(handler, "C000C001", FileType::TransparentEF, 0, {}, 0x0800);
        file.SetData(content);
        // The file cuts the content where the DER header says the certificate ends, so the
        // certificate's own final 00 survives.
        ASSERT_EQ(der, file.GetCertificateData());

        const Certificate certificate(file.GetCertificateData());
        EXPECT_EQ(Sha1(der), certificate.GetFingerprint());

        // Re-reading what the file record wrote back gives the same certificate.
        FileCertificate reread(handler, "C000C001", FileType::TransparentEF, 0, {}, 0x0800);
        // GetData gives the file's encoded form of the certificate, and parsing it again must give
        // back the same DER.
        reread.SetData(file.GetData());
        EXPECT_EQ(der, reread.GetCertificateData());
    }
}
