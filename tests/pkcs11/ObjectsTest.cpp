// The objects a session shows: which certificates each slot of each card
// family shows, under which labels and handles; their attributes; search,
// attribute reads and writes, size and destruction.
#include "tests/pkcs11/HostCrypto.h"
#include "tests/pkcs11/ModuleTest.h"

#include <algorithm>
#include <cstring>

namespace Pkcs11Test {
namespace {

// One object as a session shows it: its label, its class and the bytes of its CKA_ID, compared as
// a whole by the operator== below.
struct Shown {
    std::string label;
    CK_OBJECT_CLASS objectClass;
    Bytes id;
};

class ObjectsTest : public ModuleTest {
protected:
    // Every object the session finds, checking that the handles count up from 1.
    std::vector<Shown> Objects(CK_SESSION_HANDLE session)
    {
        std::vector<Shown> shown;
        CK_OBJECT_HANDLE expected = 1;
        for (const CK_OBJECT_HANDLE object : Find(session)) {
            // The postfix increment moves the expected handle on whether or not this check passes,
            // so one bad handle does not make every later one fail.
            EXPECT_EQ(object, expected++) << "handles are 1 to n in list order";
            shown.push_back({Label(session, object), UlongAttribute(session, object, CKA_CLASS),
                             Attribute(session, object, CKA_ID)});
        }
        return shown;
    }
};

bool operator==(const Shown& a, const Shown& b)
{
    return a.label == b.label && a.objectClass == b.objectClass && a.id == b.id;
}

std::ostream& operator<<(std::ostream& out, const Shown& shown)
{
    return out << "{" << shown.label << ", class " << shown.objectClass << ", id " << shown.id.size() << " bytes}";
}

// Builds the triplet a key set shows, all sharing the one-byte id; for example Three("Signature",
// "RSA", 2) gives "Signature Certificate", "Signature RSA Public Key" and "Signature RSA Private
// Key", each with id {2}.
std::vector<Shown> Three(const std::string& word, const std::string& kind, std::uint8_t id)
{
    return {{word + " Certificate", CKO_CERTIFICATE, {id}},
            {word + " " + kind + " Public Key", CKO_PUBLIC_KEY, {id}},
            {word + " " + kind + " Private Key", CKO_PRIVATE_KEY, {id}}};
}

// Takes the first list by value so it can append to its own copy and return it, leaving the
// caller's list untouched.
std::vector<Shown> Join(std::vector<Shown> a, const std::vector<Shown>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Slot 1 is logged in with the signature PIN and slot 2 with the identification PIN, so each
// slot's private keys are found too and the full lists can be compared.
TEST_F(ObjectsTest, EachSlotShowsTheCertificatesOfItsKeySet)
{
    const struct {
        const char* family;
        bool gen2;
        std::string atr;
        std::vector<Shown> slot1;
        std::vector<Shown> slot2;
    } cases[] = {
        {"eID: one key set per slot", false, DovEidAtr, Three("Signature", "RSA", 2),
         Three("Identification", "RSA", 1)},
        {"one key set for both slots", false, PelCorporateAtr,
         Join(Three("Authentication", "RSA", 1), Three("Signature", "RSA", 2)),
         Join(Three("Authentication", "RSA", 1), Three("Signature", "RSA", 2))},
        {"second generation", true, DovEidGen2Atr, Three("Signature", "EC", 1),
         Join(Three("Identification", "EC", 2), Three("Additonal", "EC", 3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        FakePcsc::AddReader(ReaderA);
        Insert(ReaderA, c.gen2 ? Gen2Image() : Gen1Image(), c.atr);
        Initialize();
        const CK_SESSION_HANDLE one = Open(1);
        const CK_SESSION_HANDLE two = Open(2);
        ASSERT_EQ(Login(one, SignaturePin()), CKR_OK);
        ASSERT_EQ(Login(two, IdentificationPin()), CKR_OK);
        EXPECT_EQ(Objects(one), c.slot1);
        EXPECT_EQ(Objects(two), c.slot2);
        // Finalizing and resetting the fake PC/SC layer after each case lets the next case add the
        // same reader and start from an uninitialised module.
        f->C_Finalize(nullptr);
        FakePcsc::Reset();
    }
}

TEST_F(ObjectsTest, PrivateKeysAreFoundOnlyAfterLoginButReadByHandleAlways)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    const std::vector<CK_ATTRIBUTE> privateKeys = {{CKA_CLASS, &privateKey, sizeof(privateKey)}};
    // Before a login, a search for the private key class finds nothing, and a search with no
    // template finds only handles 1 and 2, the certificate and the public key.
    EXPECT_EQ(Find(session, privateKeys), std::vector<CK_OBJECT_HANDLE>{});
    EXPECT_EQ(Find(session), (std::vector<CK_OBJECT_HANDLE>{1, 2}));
    // Named by its handle, the private key answers without a login.
    EXPECT_EQ(Label(session, 3), "Identification RSA Private Key");
    EXPECT_EQ(Attribute(session, 3, CKA_MODULUS).size(), 256u);
    // After the login, the same template finds handle 3, the private key already named above.
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    EXPECT_EQ(Find(session, privateKeys), std::vector<CK_OBJECT_HANDLE>{3});
}

TEST_F(ObjectsTest, CertificateObjectCarriesTheCertificate)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(1);
    const Bytes der = Attribute(session, 1, CKA_VALUE);
    // The check's message says CKA_VALUE must be the whole DER certificate, so parsing it into a
    // key has to succeed.
    ASSERT_TRUE(CertificateKey(der)) << "CKA_VALUE is the DER certificate";
    EXPECT_EQ(UlongAttribute(session, 1, CKA_CLASS), CKO_CERTIFICATE);
    EXPECT_EQ(UlongAttribute(session, 1, CKA_CERTIFICATE_TYPE), CKC_X_509);
    EXPECT_EQ(UlongAttribute(session, 1, CKA_CERTIFICATE_CATEGORY), 1u);
    EXPECT_EQ(UlongAttribute(session, 1, CKA_JAVA_MIDP_SECURITY_DOMAIN), 0u);
    EXPECT_EQ(Attribute(session, 1, CKA_CHECK_VALUE), Digest(der, EVP_sha1()));
    // Both dates are eight zero bytes, the size of a CK_DATE with no date set.
    EXPECT_EQ(Attribute(session, 1, CKA_START_DATE), Bytes(8, 0));
    EXPECT_EQ(Attribute(session, 1, CKA_END_DATE), Bytes(8, 0));
    EXPECT_EQ(Attribute(session, 1, CKA_TOKEN), Bytes{CK_TRUE});
    EXPECT_EQ(Attribute(session, 1, CKA_PRIVATE), Bytes{CK_FALSE});
    EXPECT_EQ(Attribute(session, 1, CKA_URL), Bytes{});

    const unsigned char* in = der.data();
    // d2i_X509 advances `in` past the DER; the unique_ptr frees the parsed certificate when the
    // test ends.
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())),
                                                           X509_free);
    unsigned char* subject = nullptr;
    // The subject name is DER-encoded again through OpenSSL so that the module's CKA_SUBJECT can
    // be compared byte for byte.
    const int subjectLength = i2d_X509_NAME(X509_get_subject_name(certificate.get()), &subject);
    EXPECT_EQ(Attribute(session, 1, CKA_SUBJECT), Bytes(subject, subject + subjectLength));
    OPENSSL_free(subject);
    const Bytes serial = Attribute(session, 1, CKA_SERIAL_NUMBER);
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(serial[0], 0x02) << "a DER INTEGER with tag and length";
}

TEST_F(ObjectsTest, RsaKeysShowThePublicPartsOnly)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    const KeyHandle key = CertificateKey(Attribute(session, 1, CKA_VALUE));
    BIGNUM* n = nullptr;
    // The modulus comes from the certificate's own public key, so it matches the module's
    // attributes only if both keys come from that certificate.
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
    Bytes modulus(static_cast<std::size_t>(BN_num_bytes(n)));
    // BN_bn2bin writes the modulus big-endian into exactly BN_num_bytes bytes, with no leading
    // zeros.
    BN_bn2bin(n, modulus.data());
    BN_free(n);

    EXPECT_EQ(Attribute(session, 2, CKA_MODULUS), modulus);
    EXPECT_EQ(UlongAttribute(session, 2, CKA_MODULUS_BITS), 2048u);
    // The public exponent is 65537, given in its three big-endian bytes.
    EXPECT_EQ(Attribute(session, 2, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(Attribute(session, 2, CKA_VALUE).at(0), 0x30) << "the DER RSAPublicKey";
    // The identification certificate allows signatures and key encipherment.
    EXPECT_EQ(Attribute(session, 2, CKA_VERIFY), Bytes{CK_TRUE});
    EXPECT_EQ(Attribute(session, 2, CKA_ENCRYPT), Bytes{CK_TRUE});
    // The public key lists one mechanism, whereas the private key below lists six.
    EXPECT_EQ(Attribute(session, 2, CKA_ALLOWED_MECHANISMS).size(), sizeof(CK_MECHANISM_TYPE));

    EXPECT_EQ(Attribute(session, 3, CKA_MODULUS), modulus);
    EXPECT_EQ(Attribute(session, 3, CKA_DECRYPT), Bytes{CK_TRUE});
    EXPECT_EQ(Attribute(session, 3, CKA_SIGN), Bytes{CK_TRUE});
    EXPECT_EQ(Attribute(session, 3, CKA_ALWAYS_AUTHENTICATE), Bytes{CK_FALSE});
    const Bytes mechanisms = Attribute(session, 3, CKA_ALLOWED_MECHANISMS);
    // Six entries in native CK_MECHANISM_TYPE size; the memcpy below reads them back in the order
    // the module wrote them.
    ASSERT_EQ(mechanisms.size(), 6 * sizeof(CK_MECHANISM_TYPE));
    std::vector<CK_MECHANISM_TYPE> listed(6);
    std::memcpy(listed.data(), mechanisms.data(), mechanisms.size());
    EXPECT_EQ(listed, (std::vector<CK_MECHANISM_TYPE>{CKM_RSA_PKCS, CKM_MD5, CKM_SHA_1, CKM_SHA256, CKM_SHA384,
                                                      CKM_SHA512}));
    // Each private component is asked for with a null buffer. The module must still report
    // sensitivity and set the length to CK_UNAVAILABLE_INFORMATION rather than give a size.
    for (const CK_ATTRIBUTE_TYPE secret : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
                                           CKA_EXPONENT_2, CKA_COEFFICIENT}) {
        CK_ATTRIBUTE entry{secret, nullptr, 0};
        EXPECT_EQ(f->C_GetAttributeValue(session, 3, &entry, 1), CKR_ATTRIBUTE_SENSITIVE);
        EXPECT_EQ(entry.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    }
    // The non-repudiation key of the other slot wants the PIN for every use.
    const CK_SESSION_HANDLE signature = Open(1);
    // Handle 3 is a private key in both slots; only slot 1's needs the PIN each time.
    EXPECT_EQ(Attribute(signature, 3, CKA_ALWAYS_AUTHENTICATE), Bytes{CK_TRUE});
}

TEST_F(ObjectsTest, EcKeysShowTheirCurveAndPoint)
{
    FakePcsc::AddReader(ReaderA);
    InsertGen2(ReaderA);
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    const Bytes p256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    const Bytes p384 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
    // 2: identification public key (P-256), 5 and 6: the additional key (P-384).
    const Bytes point = Attribute(session, 2, CKA_EC_POINT);
    ASSERT_EQ(point.size(), 65u) << "the raw point, no OCTET STRING around it";
    EXPECT_EQ(point[0], 0x04);
    EXPECT_EQ(point, EcPoint(CertificateKey(Attribute(session, 1, CKA_VALUE))));
    EXPECT_EQ(Attribute(session, 2, CKA_EC_PARAMS), p256);
    EXPECT_EQ(Attribute(session, 5, CKA_EC_POINT).size(), 97u);
    EXPECT_EQ(Attribute(session, 5, CKA_EC_PARAMS), p384);
    // A private key has no CKA_EC_POINT to read, so the test checks that its curve still comes out
    // right.
    EXPECT_EQ(Attribute(session, 6, CKA_EC_PARAMS), p384) << "the private key's curve from its size";
    EXPECT_EQ(UlongAttribute(session, 6, CKA_KEY_TYPE), CKK_EC);

    // The additional key signs and agrees; the identification key only signs.
    const auto mechanisms = [&](CK_OBJECT_HANDLE object) {
        const Bytes raw = Attribute(session, object, CKA_ALLOWED_MECHANISMS);
        // The entry count is worked out from the byte length: 16 bytes with 8-byte entries make
        // two mechanisms.
        std::vector<CK_MECHANISM_TYPE> listed(raw.size() / sizeof(CK_MECHANISM_TYPE));
        std::memcpy(listed.data(), raw.data(), raw.size());
        return listed;
    };
    EXPECT_EQ(mechanisms(6), (std::vector<CK_MECHANISM_TYPE>{CKM_ECDSA, CKM_ECDH1_DERIVE}));
    EXPECT_EQ(mechanisms(5), std::vector<CK_MECHANISM_TYPE>{CKM_ECDSA}) << "a public key never derives";
    EXPECT_EQ(mechanisms(3), std::vector<CK_MECHANISM_TYPE>{CKM_ECDSA});
    EXPECT_EQ(Attribute(session, 6, CKA_DERIVE), Bytes{CK_TRUE});
    EXPECT_EQ(Attribute(session, 3, CKA_DERIVE), Bytes{CK_FALSE});
    CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(session, 3, &value, 1), CKR_ATTRIBUTE_SENSITIVE);
    CK_ATTRIBUTE modulus{CKA_MODULUS, nullptr, 0};
    // An EC key has no modulus at all, so the answer is "type invalid" rather than "sensitive".
    EXPECT_EQ(f->C_GetAttributeValue(session, 3, &modulus, 1), CKR_ATTRIBUTE_TYPE_INVALID);
}

TEST_F(ObjectsTest, GetAttributeValueAnswersEveryEntryAndReturnsTheFirstFailure)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    const std::string label = "Identification RSA Private Key";

    // Length queries.
    CK_ATTRIBUTE lengths[] = {{CKA_LABEL, nullptr, 99}, {CKA_ID, nullptr, 99}};
    EXPECT_EQ(f->C_GetAttributeValue(session, 3, lengths, 2), CKR_OK);
    EXPECT_EQ(lengths[0].ulValueLen, label.size());
    EXPECT_EQ(lengths[1].ulValueLen, 1u);

    // A buffer one byte short, a withheld value, an attribute the key lacks,
    // and two good entries among them: every entry gets its answer.
    char shortLabel[64];
    CK_BYTE id = 0;
    CK_BBOOL sign = CK_FALSE;
    // The label's buffer is one byte short: 29 for a 30-character label.
    CK_ATTRIBUTE entries[] = {
        {CKA_LABEL, shortLabel, label.size() - 1},
        {CKA_ID, &id, sizeof(id)},
        {CKA_PRIVATE_EXPONENT, shortLabel, sizeof(shortLabel)},
        {CKA_EC_POINT, shortLabel, sizeof(shortLabel)},
        {CKA_SIGN, &sign, sizeof(sign)},
    };
    // The result is the first failure in template order, the short label, though later entries
    // fail for other reasons.
    EXPECT_EQ(f->C_GetAttributeValue(session, 3, entries, 5), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(entries[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(entries[1].ulValueLen, 1u);
    EXPECT_EQ(id, 0x01);
    EXPECT_EQ(entries[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(entries[3].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(entries[4].ulValueLen, 1u);
    EXPECT_EQ(sign, CK_TRUE);
    // The first failure decides the result.
    EXPECT_EQ(f->C_GetAttributeValue(session, 3, entries + 2, 3), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(f->C_GetAttributeValue(session, 3, entries + 3, 2), CKR_ATTRIBUTE_TYPE_INVALID);

    // An empty template succeeds without looking at any entry.
    EXPECT_EQ(f->C_GetAttributeValue(session, 3, entries, 0), CKR_OK);
    EXPECT_EQ(f->C_GetAttributeValue(session, 0, entries, 1), CKR_OBJECT_HANDLE_INVALID);
    // Slot 2 of this card shows only handles 1 to 3, so handle 4 is as invalid as handle 0.
    EXPECT_EQ(f->C_GetAttributeValue(session, 4, entries, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(f->C_GetAttributeValue(session, 3, nullptr, 1), CKR_ARGUMENTS_BAD);
}

TEST_F(ObjectsTest, SearchPagesThroughTheMatchesAndStartsAgainOnInit)
{
    FakePcsc::AddReader(ReaderA);
    InsertGen2(ReaderA);
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    CK_OBJECT_HANDLE page[8];
    // 99 is a sentinel that the module must overwrite, including with 0 on the last page.
    CK_ULONG got = 99;
    // Without a search in progress, the call fails as "not initialized" even though its arguments
    // are null.
    EXPECT_EQ(f->C_FindObjects(session, nullptr, 0, nullptr), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(f->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    // A page of zero handles counts as a bad argument, not as an empty page.
    EXPECT_EQ(f->C_FindObjects(session, page, 0, &got), CKR_ARGUMENTS_BAD);
    std::vector<CK_ULONG> pages;
    do {
        ASSERT_EQ(f->C_FindObjects(session, page, 4, &got), CKR_OK);
        pages.push_back(got);
    } while (got != 0);
    // After the login this card's slot 2 shows six objects, so pages of four give 4, then 2, then
    // an empty page that ends the loop.
    EXPECT_EQ(pages, (std::vector<CK_ULONG>{4, 2, 0}));
    // A second init starts from the first object again.
    ASSERT_EQ(f->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    // Two inits in a row are both accepted, and the search starts again from handle 1.
    ASSERT_EQ(f->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    ASSERT_EQ(f->C_FindObjects(session, page, 1, &got), CKR_OK);
    EXPECT_EQ(page[0], 1u);
    EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);

    // CKA_CLASS given in four bytes never matches the objects' eight.
    std::uint32_t shortClass = CKO_CERTIFICATE;
    EXPECT_EQ(Find(session, {{CKA_CLASS, &shortClass, sizeof(shortClass)}}), std::vector<CK_OBJECT_HANDLE>{});
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    // Certificates sit at handles 1 and 4, first in each key set's triplet.
    EXPECT_EQ(Find(session, {{CKA_CLASS, &certificate, sizeof(certificate)}}), (std::vector<CK_OBJECT_HANDLE>{1, 4}));
    CK_BYTE id = 0x03;
    // Id 03 is shared by the whole additional key set, handles 4 to 6.
    EXPECT_EQ(Find(session, {{CKA_ID, &id, 1}}), (std::vector<CK_OBJECT_HANDLE>{4, 5, 6}));
    // A value missing for its length is refused, not read.
    CK_ATTRIBUTE missing{CKA_LABEL, nullptr, 12};
    EXPECT_EQ(f->C_FindObjectsInit(session, &missing, 1), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_FindObjectsInit(session, nullptr, 1), CKR_ARGUMENTS_BAD);
}

TEST_F(ObjectsTest, CardObjectsCannotBeChangedOrDestroyed)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE readOnly = Open(2);
    // The same slot is opened twice so that the read-only and read-write error codes can be told
    // apart.
    const CK_SESSION_HANDLE readWrite = Open(2, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    char label[] = "New";
    CK_ATTRIBUTE entry{CKA_LABEL, label, 3};
    EXPECT_EQ(f->C_SetAttributeValue(readWrite, 1, &entry, 1), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(f->C_SetAttributeValue(readWrite, 1, nullptr, 1), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_SetAttributeValue(readWrite, 9, &entry, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(Label(readWrite, 1), "Identification Certificate");

    // A read-only session is refused before the token is asked; a read-write session then meets
    // the write-protected token.
    EXPECT_EQ(f->C_DestroyObject(readOnly, 1), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(f->C_DestroyObject(readWrite, 1), CKR_TOKEN_WRITE_PROTECTED);
    EXPECT_EQ(f->C_DestroyObject(readWrite, 0), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(f->C_DestroyObject(readWrite, 4), CKR_OBJECT_HANDLE_INVALID);

    CK_ULONG size = 77;
    // The size is withheld and the caller's 77 is left as it was.
    EXPECT_EQ(f->C_GetObjectSize(readOnly, 1, &size), CKR_INFORMATION_SENSITIVE);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(f->C_GetObjectSize(readOnly, 1, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_GetObjectSize(readOnly, 0, &size), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(f->C_GetObjectSize(readOnly, 4, &size), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(ObjectsTest, AKeyTheCardRefusesCostsOnlyItsOwnObject)
{
    // The card holds no private key 01: its GET DATA is refused.
    auto image = Gen1Image();
    // Removing key 01 from the image makes the card refuse that key's GET DATA.
    image.privateKeys.erase(0x01);
    FakePcsc::AddReader(ReaderA);
    Insert(ReaderA, image, PelCorporateAtr);
    Initialize();
    const CK_SESSION_HANDLE session = Open(1);
    ASSERT_EQ(Login(session, SignaturePin()), CKR_OK);
    const auto shown = Objects(session);
    std::vector<std::string> labels;
    for (const auto& object : shown)
        labels.push_back(object.label);
    // With both key sets in the slot, only the authentication private key is missing; the other
    // five objects remain.
    EXPECT_EQ(labels, (std::vector<std::string>{"Authentication Certificate", "Authentication RSA Public Key",
                                                "Signature Certificate", "Signature RSA Public Key",
                                                "Signature RSA Private Key"}));
    EXPECT_TRUE(Contains(Log(), "Unable to create private key 01."));
}

TEST_F(ObjectsTest, ACertificateThatDoesNotParseCostsOnlyItsOwnObjects)
{
    // The file keeps its element, but the DER in it is no certificate.
    auto image = Gen1Image();
    // Only file C001 in folder C000 is changed, the certificate of key set 01 as the log check
    // below names it.
    for (auto& folder : image.mf.children)
        for (auto& file : folder.children)
            if (folder.fid == 0xC000 && file.fid == 0xC001) {
                // 03, its length (one byte, or 81/82 and one or two), then the DER.
                const std::size_t header = file.body[1] < 0x80 ? 2 : 2 + (file.body[1] & 0x7F);
                ASSERT_EQ(file.body[header], 0x30);
                // Changing only the first DER byte keeps every length intact, so the file still
                // reads but its content does not parse as a certificate.
                file.body[header] = 0x04;
            }
    FakePcsc::AddReader(ReaderA);
    Insert(ReaderA, image, PelCorporateAtr);
    Initialize();
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    ASSERT_EQ(Login(session, SignaturePin()), CKR_OK);
    std::vector<std::string> labels;
    for (const auto& object : Objects(session))
        labels.push_back(object.label);
    // The broken certificate removes all three authentication objects, the private key included;
    // the signature objects are numbered 1 to 3.
    EXPECT_EQ(labels, (std::vector<std::string>{"Signature Certificate", "Signature RSA Public Key",
                                                "Signature RSA Private Key"}));
    EXPECT_TRUE(Contains(Log(), "Unable to read certificate 01; it is left out."));

    // The key of the certificate that is left still signs.
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    // Handle 3 is now the signature private key, because the objects that were left out take no
    // handles.
    ASSERT_EQ(f->C_SignInit(session, &rsa, 3), CKR_OK);
    // CKM_RSA_PKCS signs whatever it is given, so the DigestInfo for SHA-256 is built by the test.
    Bytes data = DigestInfoSha256(Digest(Message(7)));
    Bytes signature(256);
    CK_ULONG length = signature.size();
    EXPECT_EQ(f->C_Sign(session, data.data(), data.size(), signature.data(), &length), CKR_OK);
    // Handle 1 is now the signature certificate, whose public key must verify the signature.
    EXPECT_TRUE(RsaVerifies(CertificateKey(Attribute(session, 1, CKA_VALUE)), data, signature));
}

} // namespace
} // namespace Pkcs11Test
