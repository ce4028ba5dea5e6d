// The PKCS#12 loader of the certificate import, on files made here with
// OpenSSL: what a good file yields, each refusal's code, and older
// RC2-encrypted files; the certificate's validity texts, which the card
// manager shows.
#include "tests/Terminal/Support/KeyFiles.h"

#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/CertificateLoader.h"
#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include <cstdio>
#include <filesystem>

using namespace Dov::Ziruvorozo::Terminal::Testing;
using Dov::Ziruvorozo::Terminal::Certificate;
using Dov::Ziruvorozo::Terminal::CertificateFormat;
using Dov::Ziruvorozo::Terminal::CertificateLoader;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace {

class CertificateLoaderTest : public ::testing::Test {
protected:
    // Runs once for the suite. A folder named by the process id keeps concurrent runs apart, and
    // the 2048-bit key is made only once because RSA generation is the slow part.
    static void SetUpTestSuite()
    {
        folder = new std::filesystem::path(std::filesystem::temp_directory_path()
                                           / ("certificate-loader-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*folder);
        rsa2048 = new KeyPtr(RsaKey(2048));
    }
    static void TearDownTestSuite()
    {
        // Deletes every file the tests wrote, then frees the statics that were created on the
        // heap.
        std::filesystem::remove_all(*folder);
        delete rsa2048;
        delete folder;
    }

    // Joins a file name onto the suite's folder, so every test file lands where TearDownTestSuite
    // removes it.
    static std::string Path(const std::string& name) { return (*folder / name).string(); }

    static std::filesystem::path* folder;
    static KeyPtr* rsa2048;
};

std::filesystem::path* CertificateLoaderTest::folder = nullptr;
KeyPtr* CertificateLoaderTest::rsa2048 = nullptr;

} // namespace

// A good file of either protection gives the key as PKCS#1 DER and the
// certificate with its facts.
TEST_F(CertificateLoaderTest, GoodFilesGiveTheKeyAndCertificate)
{
    // The 2048-bit key goes with the current cipher and a 1024-bit key with legacy RC2, so one
    // loop covers both protections and two key sizes.
    for (const auto& [bits, cipher] : {std::pair{2048u, Pkcs12Cipher::Current}, std::pair{1024u, Pkcs12Cipher::LegacyRc2}}) {
        // Reuses the suite key for 2048 bits; the 1024-bit key is made here.
        const KeyPtr key = bits == 2048 ? *rsa2048 : RsaKey(bits);
        const auto certificate = SelfSigned(key, "Ana Tester");
        const std::string path = Path("good-" + std::to_string(bits) + ".p12");
        WritePkcs12(path, "secret", key, certificate, cipher);

        // Load takes the path, the format and the password, and returns the private key bytes
        // together with the parsed certificate.
        const auto bundle = CertificateLoader::Load(path, CertificateFormat::Pkcs12, "secret");

        ASSERT_TRUE(bundle.certificate);
        // GetKeyBits gives the RSA modulus size, which must match the size the key was generated
        // with.
        EXPECT_EQ(bundle.certificate->GetKeyBits(), int(bits));
        const auto der = Der(certificate);
        // The loaded certificate's DER must equal the written certificate byte for byte.
        EXPECT_EQ(std::vector<std::uint8_t>(bundle.certificate->GetDer().begin(), bundle.certificate->GetDer().end()),
                  der);
        EXPECT_EQ(bundle.certificate->GetSerialNumberText(), "1234");
        // PKCS#1 RSAPrivateKey: parsed back as exactly the file's key.
        const unsigned char* data = bundle.privateKey.data();
        // d2i_PrivateKey advances the pointer it is given, so it gets the local data and not the
        // bundle's own pointer.
        EVP_PKEY* parsed = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &data, long(bundle.privateKey.size()));
        ASSERT_NE(parsed, nullptr);
        // EVP_PKEY_eq returns 1 only when both keys hold the same parameters, which proves the
        // export lost nothing.
        EXPECT_EQ(EVP_PKEY_eq(parsed, key.get()), 1);
        EVP_PKEY_free(parsed);
    }
}

TEST_F(CertificateLoaderTest, RefusalsCarryTheirCodes)
{
    const auto certificate = SelfSigned(*rsa2048, "Ana Tester");
    WritePkcs12(Path("good.p12"), "secret", *rsa2048, certificate);
    // A null key or a null certificate writes a file that lacks that part.
    WritePkcs12(Path("no-key.p12"), "secret", nullptr, certificate);
    WritePkcs12(Path("no-certificate.p12"), "secret", *rsa2048, nullptr);
    const KeyPtr ec = EcKey();
    WritePkcs12(Path("ec.p12"), "secret", ec, SelfSigned(ec, "EC"));
    const KeyPtr rsa4096 = RsaKey(4096);
    WritePkcs12(Path("rsa4096.p12"), "secret", rsa4096, SelfSigned(rsa4096, "RSA 4096"));
    // The temporary stream creates a zero-length file and closes it at once.
    std::ofstream(Path("empty.p12"));
    // PEM text, which has a different structure from the PKCS#12 the loader is asked for.
    std::ofstream(Path("certificate.pem")) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

    // Each row gives a file, the password tried and the code Load must throw; no row may load.
    const struct {
        const char* file;
        const char* password;
        ErrorCode code;
    } rows[] = {
        {"missing.p12", "secret", ErrorCode::OpenFileFailed},
        {"empty.p12", "secret", ErrorCode::InternalError},
        {"certificate.pem", "secret", ErrorCode::InvalidFileFormat},
        {"good.p12", "wrong", ErrorCode::InvalidPassword},
        {"good.p12", "", ErrorCode::InvalidPassword},
        {"no-key.p12", "secret", ErrorCode::PrivateKeyMissing},
        {"no-certificate.p12", "secret", ErrorCode::UserCertificateNotFound},
        {"ec.p12", "secret", ErrorCode::InvalidPrivateKeyType},
        {"rsa4096.p12", "secret", ErrorCode::InvalidPrivateKeySize},
    };
    for (const auto& row : rows) {
        try {
            CertificateLoader::Load(Path(row.file), CertificateFormat::Pkcs12, row.password);
            // ADD_FAILURE does not stop the test, so the remaining rows are still checked.
            ADD_FAILURE() << row.file << " loaded";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.code, row.code) << row.file << " " << row.password << ": " << e.what();
            // The password never shows in a message.
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
        }
    }
}

// The validity texts as stored: UTCTime until 2049, GeneralizedTime after.
TEST_F(CertificateLoaderTest, CertificateFromX509CarriesTheValidityTexts)
{
    const auto certificate = SelfSigned(*rsa2048, "Validity");
    // The dates are changed after SelfSigned signed the certificate, which is why it is signed
    // again below.
    ASN1_TIME_set_string(X509_getm_notBefore(certificate.get()), "251231235959Z");
    ASN1_TIME_set_string(X509_getm_notAfter(certificate.get()), "20510630120000Z");
    X509_sign(certificate.get(), rsa2048->get(), EVP_sha256());
    X509_up_ref(certificate.get());
    const Certificate read(certificate.get());
    // Each text keeps its stored ASN.1 form, two-digit year or four-digit year, as the dates were
    // set.
    EXPECT_EQ(read.GetValidFrom(), "251231235959Z");
    EXPECT_EQ(read.GetValidTo(), "20510630120000Z");
    EXPECT_EQ(read.GetKeyBits(), 2048);
    // The library's own reader leaves them empty.
    const auto der = Der(certificate);
    const Certificate fromDer(Dov::Ziruvorozo::Terminal::bytes(der.begin(), der.end()));
    EXPECT_TRUE(fromDer.GetValidTo().empty());
}
