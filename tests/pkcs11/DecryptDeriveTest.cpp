// The card's other private-key work: RSA decryption on first-generation
// cards and ECDH key derivation on second-generation ones, with the derived
// secret keys a session then holds.
#include "tests/pkcs11/HostCrypto.h"
#include "tests/pkcs11/ModuleTest.h"

namespace Pkcs11Test {
namespace {

class DecryptTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        ReaderWithCard();
        Initialize();
        // Slot 2: the identification key (3) allows key encipherment.
        session = Open(2);
        ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
        key = CertificateKey(Attribute(session, 1, CKA_VALUE));
    }

    CK_RV DecryptInit(CK_OBJECT_HANDLE object, CK_MECHANISM_TYPE type = CKM_RSA_PKCS)
    {
        CK_MECHANISM mechanism{type, nullptr, 0};
        return f->C_DecryptInit(session, &mechanism, object);
    }

    CK_RV Decrypt(Bytes cryptogram, Bytes& plain, CK_ULONG room = 256)
    {
        plain.assign(room, 0);
        length = room;
        const CK_RV rv = f->C_Decrypt(session, cryptogram.data(), cryptogram.size(), plain.data(), &length);
        plain.resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    int Transmits() const { return FakePcsc::Count(FakePcsc::Call::Transmit); }

    CK_SESSION_HANDLE session = 0;
    KeyHandle key;
    CK_ULONG length = 0;
};

TEST_F(DecryptTest, TheCardDecryptsOnceAndTheResultIsHeldUntilDelivered)
{
    const Bytes secret = Message(40);
    const Bytes cryptogram = RsaEncrypt(key, secret);
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    // A length query has the card decrypt already.
    length = 0;
    EXPECT_EQ(f->C_Decrypt(session, const_cast<CK_BYTE*>(cryptogram.data()), cryptogram.size(), nullptr, &length),
              CKR_OK);
    EXPECT_EQ(length, secret.size());
    const int afterQuery = Transmits();
    Bytes plain;
    EXPECT_EQ(Decrypt(cryptogram, plain, 39), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 40u);
    // Even other bytes get the held plaintext, without the card.
    EXPECT_EQ(Decrypt(Message(256), plain, 40), CKR_OK);
    EXPECT_EQ(plain, secret);
    EXPECT_EQ(Transmits(), afterQuery);
    EXPECT_EQ(Decrypt(cryptogram, plain), CKR_OPERATION_NOT_INITIALIZED);

    // What the module encrypts in software the card decrypts.
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f->C_EncryptInit(session, &rsa, 2), CKR_OK);
    Bytes own(256);
    CK_ULONG ownLength = own.size();
    Bytes data = secret;
    ASSERT_EQ(f->C_Encrypt(session, data.data(), data.size(), own.data(), &ownLength), CKR_OK);
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    ASSERT_EQ(Decrypt(own, plain), CKR_OK);
    EXPECT_EQ(plain, secret);
}

TEST_F(DecryptTest, DecryptInitChecksTheKeyAndKeepsARunningOperation)
{
    EXPECT_EQ(DecryptInit(0), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(DecryptInit(4), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(DecryptInit(1), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(DecryptInit(2), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(DecryptInit(3, CKM_ECDSA), CKR_MECHANISM_INVALID);
    EXPECT_EQ(f->C_DecryptInit(session, nullptr, 3), CKR_ARGUMENTS_BAD);

    ASSERT_EQ(DecryptInit(3, CKM_SHA256), CKR_OK);
    EXPECT_EQ(DecryptInit(3), CKR_OPERATION_ACTIVE);
    Bytes plain;
    EXPECT_EQ(Decrypt(RsaEncrypt(key, Message(8)), plain), CKR_MECHANISM_INVALID) << "listed, but no decryption";

    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    EXPECT_EQ(DecryptInit(3), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(DecryptTest, OnlySinglePartDecryption)
{
    const Bytes cryptogram = RsaEncrypt(key, Message(8));
    Bytes part = cryptogram;
    Bytes out(256);
    CK_ULONG outLength = out.size();
    EXPECT_EQ(f->C_DecryptUpdate(session, part.data(), part.size(), out.data(), &outLength),
              CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(f->C_DecryptFinal(session, out.data(), &outLength), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(DecryptInit(3), CKR_OK);
    EXPECT_EQ(f->C_DecryptUpdate(session, part.data(), part.size(), out.data(), &outLength), CKR_MECHANISM_INVALID);
    Bytes plain;
    EXPECT_EQ(Decrypt(cryptogram, plain), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    EXPECT_EQ(f->C_DecryptFinal(session, out.data(), &outLength), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(Decrypt(cryptogram, plain), CKR_OPERATION_NOT_INITIALIZED);

    // An empty cryptogram ends the operation, also as a length query.
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    EXPECT_EQ(f->C_Decrypt(session, part.data(), 0, nullptr, &outLength), CKR_ENCRYPTED_DATA_INVALID);
    EXPECT_EQ(Decrypt(cryptogram, plain), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(DecryptTest, ACardThatCannotDecryptFailsTheCall)
{
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    Bytes plain;
    // A cryptogram of the wrong length: the card refuses it.
    EXPECT_EQ(Decrypt(Message(100), plain), CKR_FUNCTION_FAILED);
    EXPECT_EQ(SessionState(session), CKS_RO_USER_FUNCTIONS) << "the login stays";
    EXPECT_EQ(Decrypt(RsaEncrypt(key, Message(8)), plain), CKR_OPERATION_NOT_INITIALIZED);
}

class DeriveTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        FakePcsc::AddReader(ReaderA);
        InsertGen2(ReaderA);
        Initialize();
        // Slot 2 of a second-generation card: 6 is the P-384 key that agrees.
        session = Open(2, CKF_SERIAL_SESSION | CKF_RW_SESSION);
        ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
        peer = NewEcKey("P-384");
        peerPoint = EcPoint(peer);
        secret = EcdhSecret(peer, CertificateKey(Attribute(session, 4, CKA_VALUE)));
        ASSERT_EQ(secret.size(), 48u);
    }

    CK_RV Derive(CK_ULONG kdf, std::vector<CK_ATTRIBUTE> entries, CK_OBJECT_HANDLE& derived,
                 CK_OBJECT_HANDLE base = 6, CK_ULONG sharedDataLength = 0)
    {
        CK_BYTE shared[4] = {};
        CK_ECDH1_DERIVE_PARAMS parameters{kdf, sharedDataLength, sharedDataLength ? shared : nullptr, peerPoint.size(),
                                          peerPoint.data()};
        CK_MECHANISM mechanism{CKM_ECDH1_DERIVE, &parameters, sizeof(parameters)};
        return f->C_DeriveKey(session, &mechanism, base, entries.empty() ? nullptr : entries.data(), entries.size(),
                              &derived);
    }

    // The template of a generic secret session key, with `more` entries.
    std::vector<CK_ATTRIBUTE> SecretTemplate(std::vector<CK_ATTRIBUTE> more = {})
    {
        std::vector<CK_ATTRIBUTE> entries = {{CKA_CLASS, &secretClass, sizeof(secretClass)},
                                             {CKA_KEY_TYPE, &generic, sizeof(generic)},
                                             {CKA_TOKEN, &no, sizeof(no)}};
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    }

    // A VERIFY among the commands sent after the first `since`.
    static bool SentVerify(std::size_t since)
    {
        const auto sent = FakePcsc::Sent();
        for (std::size_t i = since; i < sent.size(); ++i)
            if (sent[i].size() > 1 && sent[i][1] == 0x20)
                return true;
        return false;
    }

    CK_SESSION_HANDLE session = 0;
    KeyHandle peer;
    Bytes peerPoint;
    Bytes secret;
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    CK_BBOOL no = CK_FALSE;
    CK_BBOOL yes = CK_TRUE;
};

TEST_F(DeriveTest, TheCardsSecretGoesThroughTheKdfIntoANewSessionKey)
{
    CK_OBJECT_HANDLE derived = 0;
    ASSERT_EQ(Derive(CKD_NULL, SecretTemplate(), derived), CKR_OK);
    EXPECT_EQ(derived, 7u) << "the next handle after the card's objects";
    EXPECT_EQ(Attribute(session, derived, CKA_VALUE), secret);
    EXPECT_EQ(UlongAttribute(session, derived, CKA_VALUE_LEN), 48u);
    EXPECT_EQ(Attribute(session, derived, CKA_EXTRACTABLE), Bytes{CK_TRUE});
    EXPECT_EQ(Attribute(session, derived, CKA_NEVER_EXTRACTABLE), Bytes{CK_FALSE});

    ASSERT_EQ(Derive(CKD_SHA256_KDF, SecretTemplate(), derived), CKR_OK);
    EXPECT_EQ(derived, 8u);
    const Bytes digest = Digest(secret);
    EXPECT_EQ(Attribute(session, derived, CKA_VALUE), digest);
    CK_ULONG sixteen = 16;
    ASSERT_EQ(Derive(CKD_SHA256_KDF, SecretTemplate({{CKA_VALUE_LEN, &sixteen, sizeof(sixteen)}}), derived), CKR_OK);
    EXPECT_EQ(Attribute(session, derived, CKA_VALUE), Bytes(digest.begin() + 16, digest.end()));
    EXPECT_EQ(UlongAttribute(session, derived, CKA_VALUE_LEN), 16u);
    CK_ULONG sixtyFour = 64;
    ASSERT_EQ(Derive(CKD_SHA256_KDF, SecretTemplate({{CKA_VALUE_LEN, &sixtyFour, sizeof(sixtyFour)}}), derived), CKR_OK);
    EXPECT_EQ(UlongAttribute(session, derived, CKA_VALUE_LEN), 32u);
    ASSERT_EQ(Derive(CKD_SHA512_KDF, {}, derived), CKR_OK) << "a null template takes every default";
    EXPECT_EQ(Attribute(session, derived, CKA_VALUE), Digest(secret, EVP_sha512()));

    // A derived key is read-only and used by no operation.
    char label[] = "mine";
    CK_ATTRIBUTE entry{CKA_LABEL, label, 4};
    EXPECT_EQ(f->C_SetAttributeValue(session, derived, &entry, 1), CKR_ATTRIBUTE_READ_ONLY);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(f->C_EncryptInit(session, &rsa, derived), CKR_KEY_TYPE_INCONSISTENT);
}

TEST_F(DeriveTest, ASensitiveOrUnextractableKeyKeepsItsValue)
{
    const struct {
        const char* name;
        CK_BBOOL sensitive;
        CK_BBOOL extractable;
    } cases[] = {{"sensitive", CK_TRUE, CK_TRUE}, {"not extractable", CK_FALSE, CK_FALSE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CK_ULONG sixteen = 16;
        CK_BBOOL sensitive = c.sensitive;
        CK_BBOOL extractable = c.extractable;
        CK_OBJECT_HANDLE derived = 0;
        ASSERT_EQ(Derive(CKD_SHA256_KDF,
                         SecretTemplate({{CKA_VALUE_LEN, &sixteen, sizeof(sixteen)},
                                         {CKA_EXTRACTABLE, &extractable, 1},
                                         {CKA_SENSITIVE, &sensitive, 1}}),
                         derived),
                  CKR_OK);
        CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
        EXPECT_EQ(f->C_GetAttributeValue(session, derived, &value, 1), CKR_ATTRIBUTE_SENSITIVE);
        EXPECT_EQ(value.ulValueLen, CK_UNAVAILABLE_INFORMATION);
        EXPECT_EQ(UlongAttribute(session, derived, CKA_VALUE_LEN), 16u);
        EXPECT_EQ(Attribute(session, derived, CKA_SENSITIVE), Bytes{c.sensitive});
        EXPECT_EQ(Attribute(session, derived, CKA_ALWAYS_SENSITIVE), Bytes{c.sensitive});
        EXPECT_EQ(Attribute(session, derived, CKA_NEVER_EXTRACTABLE), Bytes{!c.extractable});
    }
}

TEST_F(DeriveTest, TheTemplateMakesOnlyGenericSecretSessionKeys)
{
    CK_OBJECT_HANDLE derived = 0;
    EXPECT_EQ(Derive(CKD_NULL, {{CKA_TOKEN, &yes, 1}}, derived), CKR_KEY_TYPE_INCONSISTENT);
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    auto wrongClass = SecretTemplate();
    wrongClass[0] = {CKA_CLASS, &privateKey, sizeof(privateKey)};
    EXPECT_EQ(Derive(CKD_NULL, wrongClass, derived), CKR_KEY_TYPE_INCONSISTENT);
    // The values are read from CKA_TOKEN on: without it, all defaults, and
    // a sensitive flag given is not taken either.
    CK_BBOOL sensitive = CK_TRUE;
    ASSERT_EQ(Derive(CKD_NULL, {{CKA_CLASS, &privateKey, sizeof(privateKey)}, {CKA_SENSITIVE, &sensitive, 1}}, derived),
              CKR_OK);
    EXPECT_EQ(Attribute(session, derived, CKA_SENSITIVE), Bytes{CK_FALSE});
    EXPECT_EQ(Attribute(session, derived, CKA_VALUE), secret);
    EXPECT_EQ(UlongAttribute(session, derived, CKA_CLASS), CKO_PRIVATE_KEY) << "kept as the template gave it";
    CK_ATTRIBUTE missing{CKA_LABEL, nullptr, 4};
    CK_ECDH1_DERIVE_PARAMS parameters{CKD_NULL, 0, nullptr, peerPoint.size(), peerPoint.data()};
    CK_MECHANISM mechanism{CKM_ECDH1_DERIVE, &parameters, sizeof(parameters)};
    EXPECT_EQ(f->C_DeriveKey(session, &mechanism, 6, &missing, 1, &derived), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_DeriveKey(session, &mechanism, 6, nullptr, 0, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(DeriveTest, TheBaseKeyAndTheParametersAreChecked)
{
    CK_OBJECT_HANDLE derived = 0;
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived, 0), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived, 7), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived, 5), CKR_KEY_TYPE_INCONSISTENT) << "a public key";
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived, 3), CKR_KEY_TYPE_INCONSISTENT) << "a key that only signs";

    const int before = FakePcsc::Count(FakePcsc::Call::Transmit);
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived, 6, 1), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(FakePcsc::Count(FakePcsc::Call::Transmit), before) << "refused before the card is asked";
    EXPECT_EQ(Derive(CKD_SHA1_KDF_ASN1, SecretTemplate(), derived), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_GT(FakePcsc::Count(FakePcsc::Call::Transmit), before) << "known only after the card's secret";

    CK_ECDH1_DERIVE_PARAMS parameters{CKD_NULL, 0, nullptr, peerPoint.size(), peerPoint.data()};
    CK_MECHANISM shortParameter{CKM_ECDH1_DERIVE, &parameters, sizeof(parameters) - 8};
    auto entries = SecretTemplate();
    EXPECT_EQ(f->C_DeriveKey(session, &shortParameter, 6, entries.data(), entries.size(), &derived),
              CKR_MECHANISM_PARAM_INVALID);
    CK_MECHANISM ecdsa{CKM_ECDSA, &parameters, sizeof(parameters)};
    EXPECT_EQ(f->C_DeriveKey(session, &ecdsa, 6, entries.data(), entries.size(), &derived), CKR_MECHANISM_INVALID);
    EXPECT_EQ(f->C_DeriveKey(session, &ecdsa, 5, entries.data(), entries.size(), &derived), CKR_KEY_TYPE_INCONSISTENT)
        << "the key is tested first";
    // A peer key the card cannot use.
    Bytes bad(97, 0x04);
    CK_ECDH1_DERIVE_PARAMS badPeer{CKD_NULL, 0, nullptr, bad.size(), bad.data()};
    CK_MECHANISM badMechanism{CKM_ECDH1_DERIVE, &badPeer, sizeof(badPeer)};
    EXPECT_EQ(f->C_DeriveKey(session, &badMechanism, 6, entries.data(), entries.size(), &derived), CKR_FUNCTION_FAILED);
}

TEST_F(DeriveTest, WithoutALoginNoPinReachesTheCard)
{
    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    const std::size_t before = FakePcsc::Sent().size();
    CK_OBJECT_HANDLE derived = 0;
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived), CKR_USER_NOT_LOGGED_IN);
    EXPECT_FALSE(SentVerify(before));
    EXPECT_EQ(Find(session).size(), 4u) << "no object was added";
}

TEST_F(DeriveTest, DerivedKeysAreDestroyedOneByOne)
{
    CK_OBJECT_HANDLE first = 0;
    CK_OBJECT_HANDLE second = 0;
    ASSERT_EQ(Derive(CKD_NULL, SecretTemplate(), first), CKR_OK);
    ASSERT_EQ(Derive(CKD_SHA1_KDF, SecretTemplate(), second), CKR_OK);
    const CK_SESSION_HANDLE readOnly = Open(2);
    EXPECT_EQ(f->C_DestroyObject(readOnly, 1), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(f->C_DestroyObject(session, first), CKR_OK);
    EXPECT_EQ(f->C_DestroyObject(session, first), CKR_OBJECT_HANDLE_INVALID);
    CK_ATTRIBUTE label{CKA_VALUE_LEN, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(session, first, &label, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(Attribute(session, second, CKA_VALUE), Digest(secret, EVP_sha1()));
    // Handles are never given twice: the next key comes after both.
    CK_OBJECT_HANDLE third = 0;
    ASSERT_EQ(Derive(CKD_NULL, SecretTemplate(), third), CKR_OK);
    EXPECT_EQ(third, second + 1);
    EXPECT_EQ(Find(session), (std::vector<CK_OBJECT_HANDLE>{1, 2, 3, 4, 5, 6, second, third}));
}

} // namespace
} // namespace Pkcs11Test
