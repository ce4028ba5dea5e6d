/*
 * Builds the fixture card images that tests run against. MakeTestCa makes a self-signed P-256
 * authority, IssueCertificate signs end-entity certificates from it, and the image makers lay out
 * holder files, key pairs, certificates, PINs and channel keys on a fresh CardImage. Keys, UIDs,
 * serial numbers, certificate serials and the portrait's noise are drawn at random on each call,
 * so two images built alike differ in these. Parents must exist before children: AddHolderFiles
 * creates the C000 folder that AddCertificate writes into.
 */
#include "tests/vcard/CardImageFactory.h"

#include "Terminal/Foundation/ChannelKeyDefaults.h"
#include "tests/vcard/CardCrypto.h"
#include "tests/vcard/CardImageParts.h"
#include "tests/vcard/FamilyImages.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace ImageParts;

namespace {

// OpenSSL reports success as 1. Any other value empties the OpenSSL error queue, so the failure
// does not linger for later calls, and throws std::runtime_error naming the step.
void Check(int ok, const char* what)
{
    if (ok != 1) {
        ERR_clear_error();
        throw std::runtime_error(std::string("certificate building failed: ") + what);
    }
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are set in the context because the "hash" and "keyid:always" values are
    // computed from their keys. With no configuration database, values cannot refer to
    // configuration sections.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr)
        Check(0, "extension");
    // X509_add_ext stores its own copy at the end of the list, so the extension built here is
    // freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertificateHandle NewCertificate(const KeyHandle& subjectKey, const std::string& commonName)
{
    CertificateHandle cert(X509_new(), X509_free);
    Check(X509_set_version(cert.get(), 2), "version");
    unsigned char serial[8];
    RAND_bytes(serial, sizeof(serial));
    // Clearing the top bit keeps the eight-byte big-endian serial positive as an ASN.1 integer.
    // Setting the low bit keeps the first byte non-zero, so the serial stays eight bytes long.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 365 * 24 * 3600);
    Check(X509_set_pubkey(cert.get(), subjectKey.get()), "public key");
    // Only the subject is named here; callers set the issuer name and sign.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("HR"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestrona Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

void AddHolderFiles(CardImage& image, std::uint32_t serial, const std::string& cardNumber)
{
    // The serial-number file is 12 bytes, exactly the two-byte header and ten-byte value that
    // SerialNumberFile encodes.
    image.AddFile("", Ef(0xD003, kEfRule, SerialNumberFile(serial), 12));
    image.AddFile("", Df(0xCD00));
    // The personal record is tag 01 holding thirteen fields, numbered 01 to 0D in order; the empty
    // twelfth field still keeps its number. The file is padded with zeros to 260 bytes.
    image.AddFile("CD00", Ef(0xCD01, kDataFileRule,
                             Record(0x01, {"Ana", "Tester", "01.02.1980", "Testgrad", "F", "Test street 1", "12345678903",
                                           "Kestrona Test", "Quality", "Engineer", "REF-0001", "", "HRV"}),
                             260));
    auto picture = StandInPicture();
    image.AddFile("CD00", Ef(0xCD02, kDataFileRule, EncodeTlv(0x02, picture), picture.size() + 4));
    image.AddFile("CD00", Ef(0xCD03, kDataFileRule,
                             Record(0x04, {cardNumber, "01.01.2024", "01.01.2034", "Kestrona Test Issuer", "HRV"}), 260));
    image.AddFile("", Df(0xC000));
}

void AddCertificate(CardImage& image, std::uint16_t fid, const CertificateHandle& cert)
{
    auto der = CertificateDer(cert);
    // The certificate file holds the DER wrapped in tag 03, with four bytes of room for the
    // header.
    image.AddFile("C000", Ef(fid, kCertificateRule, EncodeTlv(0x03, der), der.size() + 4));
}

// Registers a key pair under one reference. The private and public entries share the same key
// object because the handle is a shared pointer. The guarding PIN is stored both in the private
// key and in keyGuards, and any existing entries under the reference are replaced.
void AddKey(CardImage& image, std::uint8_t ref, const KeyHandle& key, std::uint8_t guard, std::uint8_t nonRepudiation,
            const char* rule)
{
    CardPrivateKey priv;
    priv.ref = ref;
    priv.key = key;
    priv.keySize = KeySizeBytes(key);
    priv.nonRepudiation = nonRepudiation;
    priv.accessRules = BytesOfHex(rule);
    priv.guardPin = guard;
    image.privateKeys[ref] = priv;
    CardPublicKey& pub = image.publicKeys[ref];
    // The entry is reset first because operator[] may return an existing entry whose holder fields
    // or RSA components would otherwise survive.
    pub = CardPublicKey();
    pub.ref = ref;
    pub.key = key;
    pub.keySize = priv.keySize;
    pub.accessRules = BytesOfHex(kEfRule);
    image.keyGuards[ref] = guard;
}

// The image's generation must already be set, because it picks both the key values and where
// SetChannelKeys stores them. A reference without fixture keys throws.
void AddChannelKeys(CardImage& image, std::initializer_list<std::uint8_t> refs)
{
    for (auto ref : refs)
        image.SetChannelKeys(ref, FixtureChannelKeys(image.generation, ref));
}

} // namespace

ChannelKeyPair FixtureChannelKeys(int generation, std::uint8_t keyRef)
{
    const char* enc = nullptr;
    const char* mac = nullptr;
    // The user keys are the ones the card profiles open their local channel
    // with by default (the eID pair on the first generation, the user keys
    // of the second), so a profile opens it on these images as they are.
    // The remote-path keys are test values, shared with the stand-in of the
    // remote service.
    if (generation < 2 && keyRef == kGen1UserChannelKey) {
        enc = ChannelKeyDefaults::DovEidKeyA;
        mac = ChannelKeyDefaults::DovEidKeyB;
    } else if (generation < 2 && keyRef == kGen1AdminChannelKey) {
        enc = "7004E26065D89575324475ACDB493D16";
        mac = "39064090FCA2B542FEB3FACFF972D380";
    } else if (generation >= 2 && keyRef == kGen2UserChannelKey) {
        enc = ChannelKeyDefaults::Gen2UserEncKey;
        mac = ChannelKeyDefaults::Gen2UserMacKey;
    } else if (generation >= 2 && keyRef == kGen2AdminChannelKey) {
        enc = "D8AD48D82FCBE4BE6AAB36AEDD5F269AF6D304899B50EEEEB8D0936DB877037D";
        mac = "E95457EC29A494B5FA15B4EE3CDE4D338E01AA05D0C165FFFC6FBA7456845A79";
    } else {
        // Any other pairing ends here, for example generation 2 with reference 0x0C.
        throw std::invalid_argument("no fixture channel key under this reference");
    }
    // 32 hex digits give the 16-byte keys of the first generation, and 64 digits give the 32-byte
    // keys of the second.
    return ChannelKeyPair{BytesOfHex(enc), BytesOfHex(mac)};
}

TestCa MakeTestCa(const std::string& commonName)
{
    TestCa ca;
    ca.key = GenerateEc("P-256");
    ca.certificate = NewCertificate(ca.key, commonName);
    X509* cert = ca.certificate.get();
    // Self-signed: the issuer is the certificate's own subject, and the certificate serves as its
    // own issuer when extensions are built.
    Check(X509_set_issuer_name(cert, X509_get_subject_name(cert)), "issuer");
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert, cert, NID_subject_key_identifier, "hash");
    // X509_sign returns the signature length, so only zero or below is a failure, turned into a
    // throw by Check(0).
    if (X509_sign(cert, ca.key.get(), EVP_sha256()) <= 0)
        Check(0, "CA signature");
    return ca;
}

CertificateHandle IssueCertificate(const TestCa& ca, const KeyHandle& subjectKey, const CertificateProfile& profile)
{
    auto cert = NewCertificate(subjectKey, profile.commonName);
    // The CA certificate is passed as issuer to every extension, so the authority key identifier
    // below is taken from it.
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.certificate.get())), "issuer");
    AddExtension(cert.get(), ca.certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    // Key usage is marked critical and extended key usage is not. Either one is left out when its
    // string is empty.
    if (!profile.keyUsage.empty())
        AddExtension(cert.get(), ca.certificate.get(), NID_key_usage, "critical," + profile.keyUsage);
    if (!profile.extendedKeyUsage.empty())
        AddExtension(cert.get(), ca.certificate.get(), NID_ext_key_usage, profile.extendedKeyUsage);
    AddExtension(cert.get(), ca.certificate.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(cert.get(), ca.key.get(), EVP_sha256()) <= 0)
        Check(0, "signature");
    return cert;
}

Bytes CertificateDer(const CertificateHandle& certificate)
{
    // Two calls are needed. The first, with no output buffer, returns the DER length; the second
    // writes into the vector and moves p past the written bytes.
    int len = i2d_X509(certificate.get(), nullptr);
    if (len <= 0)
        Check(0, "DER");
    Bytes der(static_cast<std::size_t>(len));
    unsigned char* p = der.data();
    i2d_X509(certificate.get(), &p);
    return der;
}

std::string CertificatePem(const CertificateHandle& certificate)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    Check(PEM_write_bio_X509(bio.get(), certificate.get()), "PEM");
    char* data = nullptr;
    // data points into the BIO's own buffer, so the bytes are copied into the string before bio is
    // freed on return.
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

CardImage MakeGen1Image(const TestCa& ca, const FixturePins& pins)
{
    CardImage image;
    image.name = "gen1-eid";
    image.atr = BytesOfHex(kGen1EidAtr);
    image.uid = RandomUid();
    image.generation = 1;
    image.appletStatus = 4;
    image.appletVersion = {3, 2, 0, 7};
    image.appletVersionText = "IAS";
    // The bytes of kDirectory past its first eight hex digits become the one AID that SELECT by
    // name accepts.
    image.applications.push_back(BytesOfHex(std::string(kDirectory).substr(8)));
    image.mf.accessRules = BytesOfHex(kFolderRule);
    // 19 bytes is exactly the 38 hex digits of kDirectory.
    image.AddFile("", Ef(0x2F00, kEfRule, BytesOfHex(kDirectory), 19));
    AddHolderFiles(image, RandomSerial(), "E1000001");

    auto identification = GenerateRsa(2048);
    auto signature = GenerateRsa(2048);
    // Key 01 is used under PIN 02, and key 02, marked non-repudiation, under PIN 01. The numbers
    // cross here, unlike on the second generation.
    AddKey(image, 0x01, identification, 0x02, 0, "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD");
    AddKey(image, 0x02, signature, 0x01, 1, "FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD");
    AddCertificate(image, 0xC001,
                   IssueCertificate(ca, identification,
                                    {"Ana Tester (Identification)", "digitalSignature,keyEncipherment", "clientAuth"}));
    AddCertificate(image, 0xC002, IssueCertificate(ca, signature, {"Ana Tester (Signature)", "nonRepudiation", ""}));
    AddCertificate(image, 0xC006, ca.certificate);

    // After the value, MakePin takes the tries, the minimum and maximum length, the access rule
    // and the proprietary bytes. Here that means six tries and 6 to 8 characters; the PUK takes
    // exactly 10.
    image.pins[0x01] = MakePin(0x01, pins.signature, 6, 6, 8, "F3A9A9BCA6A7F3FFFFB8AEAD", {1, 2, 1});
    image.pins[0x02] = MakePin(0x02, pins.identification, 6, 6, 8, "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD", {1, 2, 1});
    image.pins[0x03] = MakePin(0x03, pins.administrator, 3, 6, 8, "F3A9A7BCA6A7F3FFADB8AEAD", {1, 2, 2});
    image.pins[0x05] = MakePin(0x05, pins.puk, 6, 10, 10, "F3A9A7BCA6A7F3FFADB8AEAD", {1, 2, 2});
    // Channel keys come last. On this generation SetChannelKeys keeps them in device-key objects
    // and creates those when absent.
    AddChannelKeys(image, {kGen1UserChannelKey, kGen1AdminChannelKey});
    return image;
}

CardImage MakeGen2Image(const TestCa& ca, const FixturePins& pins)
{
    CardImage image;
    image.name = "gen2-eid";
    image.atr = BytesOfHex(kGen2EidAtr);
    image.uid = RandomUid();
    image.generation = 2;
    image.appletStatus = 4;
    image.appletVersion = {4, 0, 1, 0};
    image.appletVersionText = "EID2";
    image.mf.accessRules = BytesOfHex(kFolderRule);
    // Unlike the first generation, no directory file and no application AID are added.
    AddHolderFiles(image, RandomSerial(), "E2000001");

    auto signature = GenerateEc("P-256");
    auto identification = GenerateEc("P-256");
    auto additional = GenerateEc("P-384");
    // Here key references match their PINs (01 under 01, 02 under 02), and key 03, a P-384 key,
    // shares PIN 02.
    AddKey(image, 0x01, signature, 0x01, 1, "FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD");
    AddKey(image, 0x02, identification, 0x02, 0, "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD");
    AddKey(image, 0x03, additional, 0x02, 0, "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD");
    AddCertificate(image, 0xC001, IssueCertificate(ca, signature, {"Ana Tester (Signature)", "nonRepudiation", ""}));
    AddCertificate(image, 0xC002,
                   IssueCertificate(ca, identification, {"Ana Tester (Identification)", "digitalSignature", "clientAuth"}));
    AddCertificate(image, 0xC003,
                   IssueCertificate(ca, additional, {"Ana Tester (Additional)", "digitalSignature,keyAgreement", ""}));

    // Every PIN of this generation gets three tries.
    image.pins[0x01] = MakePin(0x01, pins.signature, 3, 6, 8, "F3A9A9BCA6A7F3FFFFB8AEAD", {1, 2, 1});
    image.pins[0x02] = MakePin(0x02, pins.identification, 3, 6, 8, "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD", {1, 2, 1});
    image.pins[0x03] = MakePin(0x03, pins.administrator, 3, 6, 8, "F3A9A7BCA6A7F3FFADB8AEAD", {1, 2, 2});
    image.pins[0x05] = MakePin(0x05, pins.puk, 3, 10, 10, "F3A9A7BCA6A7F3FFADB8AEAD", {1, 2, 2});
    AddChannelKeys(image, {kGen2UserChannelKey, kGen2AdminChannelKey});
    return image;
}

// The image is taken by value, so the caller's copy is untouched, though both keep sharing key
// objects through their shared pointers. For example, "gen2-eid" with kGen2EidAtr is named
// "gen2-eid-" followed by that hex.
CardImage WithAtr(CardImage image, const std::string& atrHex)
{
    // BytesOfHex throws for text that is not hexadecimal, and an ATR that decodes to no bytes is
    // refused next.
    image.atr = BytesOfHex(atrHex);
    if (image.atr.empty())
        throw std::invalid_argument("empty ATR");
    image.name += "-" + atrHex;
    return image;
}

// Only the name changes; everything else is as the CardFamily overload builds it.
CardImage MakeBlankImage()
{
    CardImage image = MakeBlankImage(CardFamily::DovEid);
    image.name = "gen1-blank";
    return image;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
