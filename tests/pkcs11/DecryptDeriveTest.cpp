// The card's other private-key work: RSA decryption on first-generation
// cards and ECDH key derivation on second-generation ones, with the derived
// secret keys a session then holds.
#include "tests/pkcs11/DeriveTest.h"
#include "tests/pkcs11/HostCrypto.h"
#include "tests/pkcs11/ModuleTest.h"

namespace Pkcs11Test {
namespace {

class DecryptTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        // The reader and its card come first, so that the module finds slot 2 when it initialises;
        // the login is needed because every decryption test starts from a logged-in session.
        ReaderWithCard();
        Initialize();
        // Slot 2: the identification key (3) allows key encipherment.
        session = Open(2);
        ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
        // The public key is taken from object 1's certificate, so that the cryptograms the host
        // makes with RsaEncrypt are ones that key 3 on the card can decrypt.
        key = CertificateKey(Attribute(session, 1, CKA_VALUE));
    }

    // The mechanism never carries a parameter; the module's result comes back unchanged, so a test
    // can call this with any handle, including ones the module must refuse.
    CK_RV DecryptInit(CK_OBJECT_HANDLE object, CK_MECHANISM_TYPE type = CKM_RSA_PKCS)
    {
        CK_MECHANISM mechanism{type, nullptr, 0};
        return f->C_DecryptInit(session, &mechanism, object);
    }

    // Fills `room` zero bytes and offers all of them. On success the plaintext is cut to the
    // length the module wrote; on failure it is emptied. `length` still holds what the module
    // wrote, so a test can read it: with room 39 for a 40-byte secret, the call answers
    // CKR_BUFFER_TOO_SMALL and `length` is 40.
    CK_RV Decrypt(Bytes cryptogram, Bytes& plain, CK_ULONG room = 256)
    {
        plain.assign(room, 0);
        length = room;
        const CK_RV rv = f->C_Decrypt(session, cryptogram.data(), cryptogram.size(), plain.data(), &length);
        plain.resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    // Tests compare this count before and after a call to show whether the card was asked at all.
    int Transmits() const { return FakePcsc::Count(FakePcsc::Call::Transmit); }

    CK_SESSION_HANDLE session = 0;
    KeyHandle key;
    // A member, not a local, so that tests can read the length the module reported after a failed
    // Decrypt.
    CK_ULONG length = 0;
};

TEST_F(DecryptTest, TheCardDecryptsOnceAndTheResultIsHeldUntilDelivered)
{
    const Bytes secret = Message(40);
    const Bytes cryptogram = RsaEncrypt(key, secret);
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    // A length query has the card decrypt already.
    length = 0;
    // The output pointer is null, so this is only a length query, yet it already makes the card
    // decrypt; after it the transmit count must stay at `afterQuery`.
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
    // The plaintext was delivered at 728, which ended the operation.
    EXPECT_EQ(Decrypt(cryptogram, plain), CKR_OPERATION_NOT_INITIALIZED);

    // What the module encrypts in software the card decrypts.
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    // Handle 2 encrypts in the module's software with the same public key.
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
    // Handles 0 and 4 name no object; 1 and 2 exist but are no key the card decrypts with.
    EXPECT_EQ(DecryptInit(0), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(DecryptInit(4), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(DecryptInit(1), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(DecryptInit(2), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(DecryptInit(3, CKM_ECDSA), CKR_MECHANISM_INVALID);
    EXPECT_EQ(f->C_DecryptInit(session, nullptr, 3), CKR_ARGUMENTS_BAD);

    // CKM_SHA256 is accepted here, yet C_Decrypt refuses it at 757.
    ASSERT_EQ(DecryptInit(3, CKM_SHA256), CKR_OK);
    // A second init while one is running is refused and leaves the first one in place.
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
    // Without an init, the multi-part calls answer CKR_OPERATION_NOT_INITIALIZED.
    EXPECT_EQ(f->C_DecryptUpdate(session, part.data(), part.size(), out.data(), &outLength),
              CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(f->C_DecryptFinal(session, out.data(), &outLength), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(DecryptInit(3), CKR_OK);
    // A multi-part step on a single-part decryption fails and ends the operation, as 776 shows.
    EXPECT_EQ(f->C_DecryptUpdate(session, part.data(), part.size(), out.data(), &outLength), CKR_MECHANISM_INVALID);
    Bytes plain;
    EXPECT_EQ(Decrypt(cryptogram, plain), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    // Final answers CKR_OPERATION_ACTIVE but still ends the operation, as 779 shows.
    EXPECT_EQ(f->C_DecryptFinal(session, out.data(), &outLength), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(Decrypt(cryptogram, plain), CKR_OPERATION_NOT_INITIALIZED);

    // An empty cryptogram ends the operation, also as a length query.
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    // Zero bytes with a null output fail as a length query too.
    EXPECT_EQ(f->C_Decrypt(session, part.data(), 0, nullptr, &outLength), CKR_ENCRYPTED_DATA_INVALID);
    EXPECT_EQ(Decrypt(cryptogram, plain), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(DecryptTest, ACardThatCannotDecryptFailsTheCall)
{
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    Bytes plain;
    // A cryptogram that is not as long as the modulus: refused without the card.
    const int before = Transmits();
    // 100 bytes against a 256-byte modulus: the length is checked before any transmit.
    EXPECT_EQ(Decrypt(Message(100), plain), CKR_ENCRYPTED_DATA_LEN_RANGE);
    EXPECT_EQ(Transmits(), before);
    EXPECT_EQ(SessionState(session), CKS_RO_USER_FUNCTIONS) << "the login stays";
    // The refused length ended the operation.
    EXPECT_EQ(Decrypt(RsaEncrypt(key, Message(8)), plain), CKR_OPERATION_NOT_INITIALIZED);

    // One whose padding is wrong: the card refuses it, which is no matter of the login.
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    // 256 bytes of 0x01: as long as the modulus, so the card itself is asked and refuses.
    EXPECT_EQ(Decrypt(Bytes(256, 0x01), plain), CKR_DEVICE_ERROR);
    EXPECT_EQ(SessionState(session), CKS_RO_USER_FUNCTIONS) << "the login stays";
    ASSERT_EQ(DecryptInit(3), CKR_OK) << "the failure ended the operation";
    EXPECT_EQ(Decrypt(RsaEncrypt(key, Message(8)), plain), CKR_OK);
}

TEST_F(DecryptTest, ACardPulledDuringTheDecryptionIsAGoneDevice)
{
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    // Set before the call, so the card is gone while C_Decrypt drives it.
    RemoveCardAfterPinVerify();
    Bytes plain;
    EXPECT_EQ(Decrypt(RsaEncrypt(key, Message(8)), plain), CKR_DEVICE_REMOVED);
    // The hook is cleared first, so that the check below asks the fake PC/SC without the test's
    // hook in place.
    FakePcsc::SetCallHook(nullptr);
    // 0 means no handle holds the transaction, so the module released it despite the removed card.
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), 0) << "the transaction ended on the way out";
}

// Whatever way the frame gives up on a call, the operation the call drives
// ends with it; the frame's own runs again after a reset keep it.
TEST_F(DecryptTest, AnOperationEndsWhenTheFrameGivesUpOnItsCall)
{
    const Bytes cryptogram = RsaEncrypt(key, Message(8));
    Bytes plain;

    // One reset: the second run of the call finds the operation and decrypts.
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    // One failed Status call: the frame runs the call again, finds the operation still there, and
    // decrypts.
    FakePcsc::FailNext(FakePcsc::Call::Status, SCARD_W_RESET_CARD, 1);
    EXPECT_EQ(Decrypt(cryptogram, plain), CKR_OK);
    EXPECT_EQ(plain, Message(8));

    // Three resets, one for each run: the call fails, and so does its operation.
    ASSERT_EQ(DecryptInit(3), CKR_OK);
    FakePcsc::FailNext(FakePcsc::Call::Status, SCARD_W_RESET_CARD, 3);
    EXPECT_EQ(Decrypt(cryptogram, plain), CKR_FUNCTION_FAILED);
    // The failed call ended its operation, so a new init is no longer CKR_OPERATION_ACTIVE.
    EXPECT_EQ(DecryptInit(3), CKR_OK) << "a new decryption can start";
    EXPECT_EQ(Decrypt(cryptogram, plain), CKR_OK);

    // The same for the operations that sign and digest.
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &rsa, 3), CKR_OK);
    FakePcsc::FailNext(FakePcsc::Call::Status, SCARD_W_RESET_CARD, 3);
    Bytes info = DigestInfoSha256(Digest(Message(5)));
    Bytes signature(256);
    CK_ULONG signatureLength = signature.size();
    EXPECT_EQ(f->C_Sign(session, info.data(), info.size(), signature.data(), &signatureLength), CKR_FUNCTION_FAILED);
    // The same operation is gone after the failed call: signing again answers
    // CKR_OPERATION_NOT_INITIALIZED.
    EXPECT_EQ(f->C_Sign(session, info.data(), info.size(), signature.data(), &signatureLength),
              CKR_OPERATION_NOT_INITIALIZED);

    CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
    ASSERT_EQ(f->C_DigestInit(session, &sha256), CKR_OK);
    Bytes part = Message(4);
    FakePcsc::FailNext(FakePcsc::Call::Status, SCARD_W_RESET_CARD, 3);
    EXPECT_EQ(f->C_DigestUpdate(session, part.data(), part.size()), CKR_FUNCTION_FAILED);
    Bytes digest(32);
    CK_ULONG digestLength = digest.size();
    // The failed update ended the digest, so no final can follow.
    EXPECT_EQ(f->C_DigestFinal(session, digest.data(), &digestLength), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(DeriveTest, TheCardsSecretGoesThroughTheKdfIntoANewSessionKey)
{
    CK_OBJECT_HANDLE derived = 0;
    ASSERT_EQ(Derive(CKD_NULL, SecretTemplate(), derived), CKR_OK);
    // The card shows six objects, so the first derived key gets 7.
    EXPECT_EQ(derived, 7u) << "the next handle after the card's objects";
    EXPECT_EQ(Attribute(session, derived, CKA_VALUE), secret);
    // CKD_NULL keeps the whole shared secret: 48 bytes.
    EXPECT_EQ(UlongAttribute(session, derived, CKA_VALUE_LEN), 48u);
    EXPECT_EQ(Attribute(session, derived, CKA_EXTRACTABLE), Bytes{CK_TRUE});
    EXPECT_EQ(Attribute(session, derived, CKA_NEVER_EXTRACTABLE), Bytes{CK_FALSE});

    ASSERT_EQ(Derive(CKD_SHA256_KDF, SecretTemplate(), derived), CKR_OK);
    EXPECT_EQ(derived, 8u);
    const Bytes digest = Digest(secret);
    // With the SHA-256 KDF the value is the 32-byte digest of the secret.
    EXPECT_EQ(Attribute(session, derived, CKA_VALUE), digest);
    // A shorter key is cut from the end, as other tokens cut it.
    CK_ULONG sixteen = 16;
    ASSERT_EQ(Derive(CKD_SHA256_KDF, SecretTemplate({{CKA_VALUE_LEN, &sixteen, sizeof(sixteen)}}), derived), CKR_OK);
    // A 16-byte key from the 32-byte digest keeps bytes 16 to 31.
    EXPECT_EQ(Attribute(session, derived, CKA_VALUE), Bytes(digest.begin() + 16, digest.end()));
    EXPECT_EQ(UlongAttribute(session, derived, CKA_VALUE_LEN), 16u);
    ASSERT_EQ(Derive(CKD_NULL, SecretTemplate({{CKA_VALUE_LEN, &sixteen, sizeof(sixteen)}}), derived), CKR_OK);
    EXPECT_EQ(Attribute(session, derived, CKA_VALUE), Bytes(secret.end() - 16, secret.end()))
        << "the last 16 bytes of OpenSSL's own secret";
    // Longer than the secret: no key.
    CK_ULONG sixtyFour = 64;
    const CK_OBJECT_HANDLE before = derived;
    // 64 is more than the 32-byte digest; 49 at 885 is more than the 48-byte secret. Neither call
    // makes a key.
    EXPECT_EQ(Derive(CKD_SHA256_KDF, SecretTemplate({{CKA_VALUE_LEN, &sixtyFour, sizeof(sixtyFour)}}), derived),
              CKR_TEMPLATE_INCONSISTENT);
    CK_ULONG fortyNine = 49;
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate({{CKA_VALUE_LEN, &fortyNine, sizeof(fortyNine)}}), derived),
              CKR_TEMPLATE_INCONSISTENT);
    // The failures did not overwrite the caller's handle.
    EXPECT_EQ(derived, before);
    ASSERT_EQ(Derive(CKD_SHA512_KDF, {}, derived), CKR_OK) << "a null template takes every default";
    EXPECT_EQ(Attribute(session, derived, CKA_VALUE), Digest(secret, EVP_sha512()));

    // A derived key is read-only and used by no operation.
    char label[] = "mine";
    CK_ATTRIBUTE entry{CKA_LABEL, label, 4};
    EXPECT_EQ(f->C_SetAttributeValue(session, derived, &entry, 1), CKR_ATTRIBUTE_READ_ONLY);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    // A generic secret key is refused for RSA encryption.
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
        // The value is refused, and its length is set to CK_UNAVAILABLE_INFORMATION rather than
        // left at 0.
        EXPECT_EQ(f->C_GetAttributeValue(session, derived, &value, 1), CKR_ATTRIBUTE_SENSITIVE);
        EXPECT_EQ(value.ulValueLen, CK_UNAVAILABLE_INFORMATION);
        // The length stays readable even when the value is not.
        EXPECT_EQ(UlongAttribute(session, derived, CKA_VALUE_LEN), 16u);
        EXPECT_EQ(Attribute(session, derived, CKA_SENSITIVE), Bytes{c.sensitive});
        // CKA_ALWAYS_SENSITIVE follows the sensitive flag the key was made with, and
        // CKA_NEVER_EXTRACTABLE is its extractable flag inverted.
        EXPECT_EQ(Attribute(session, derived, CKA_ALWAYS_SENSITIVE), Bytes{c.sensitive});
        EXPECT_EQ(Attribute(session, derived, CKA_NEVER_EXTRACTABLE), Bytes{!c.extractable});
    }
}

// Every value the template holds counts, in any order and with any of them
// left out (NSS's template has no CKA_TOKEN); the others keep their defaults.
TEST_F(DeriveTest, EveryValueOfTheTemplateCounts)
{
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_ULONG sixteen = 16;
    // Two bytes where a CK_BBOOL takes one; the first byte alone would be a valid CK_TRUE.
    CK_BYTE wideFlag[2] = {CK_TRUE, 0};
    const struct {
        const char* name;
        std::vector<CK_ATTRIBUTE> entries;
        CK_RV result;
        // What the derived key shows, when it is made.
        bool valueShown = false;
        CK_ULONG valueLength = 0;
    } cases[] = {
        {"sensitive, without CKA_TOKEN",
         {{CKA_CLASS, &secretClass, sizeof(secretClass)},
          {CKA_KEY_TYPE, &generic, sizeof(generic)},
          {CKA_SENSITIVE, &yes, 1},
          {CKA_VALUE_LEN, &sixteen, sizeof(sixteen)}},
         CKR_OK, false, 16},
        {"not extractable, alone", {{CKA_EXTRACTABLE, &no, 1}}, CKR_OK, false, 48},
        {"a length, alone", {{CKA_VALUE_LEN, &sixteen, sizeof(sixteen)}}, CKR_OK, true, 16},
        {"the token's values last", {{CKA_SENSITIVE, &no, 1}, {CKA_EXTRACTABLE, &yes, 1}, {CKA_TOKEN, &no, 1}}, CKR_OK,
         true, 48},
        {"a private-key class", {{CKA_CLASS, &privateKey, sizeof(privateKey)}}, CKR_TEMPLATE_INCONSISTENT},
        {"a key type the module cannot make", {{CKA_KEY_TYPE, &aes, sizeof(aes)}}, CKR_TEMPLATE_INCONSISTENT},
        {"a private-key class after CKA_TOKEN",
         {{CKA_TOKEN, &no, 1}, {CKA_KEY_TYPE, &generic, sizeof(generic)}, {CKA_CLASS, &privateKey, sizeof(privateKey)}},
         CKR_TEMPLATE_INCONSISTENT},
        {"a token object", {{CKA_TOKEN, &yes, 1}}, CKR_KEY_TYPE_INCONSISTENT},
        {"a flag too wide for its attribute", {{CKA_SENSITIVE, wideFlag, sizeof(wideFlag)}},
         CKR_ATTRIBUTE_VALUE_INVALID},
    };
    // The count before any case, so that each refused template can be shown to have added no
    // object.
    const std::size_t objects = Find(session).size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CK_OBJECT_HANDLE derived = 0;
        ASSERT_EQ(Derive(CKD_NULL, c.entries, derived), c.result);
        if (c.result != CKR_OK) {
            EXPECT_EQ(Find(session).size(), objects) << "no object was added";
            continue;
        }
        CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
        EXPECT_EQ(f->C_GetAttributeValue(session, derived, &value, 1),
                  c.valueShown ? CKR_OK : CKR_ATTRIBUTE_SENSITIVE);
        if (c.valueShown) {
            // With CKD_NULL the value is the last `valueLength` bytes of the secret; for 48 that
            // is the whole secret.
            EXPECT_EQ(Attribute(session, derived, CKA_VALUE), Bytes(secret.end() - c.valueLength, secret.end()));
        }
        EXPECT_EQ(UlongAttribute(session, derived, CKA_VALUE_LEN), c.valueLength);
        EXPECT_EQ(UlongAttribute(session, derived, CKA_CLASS), CKO_SECRET_KEY);
        EXPECT_EQ(UlongAttribute(session, derived, CKA_KEY_TYPE), CKK_GENERIC_SECRET);
        EXPECT_EQ(Attribute(session, derived, CKA_TOKEN), Bytes{CK_FALSE});
        // Destroying each key keeps the object count at `objects` for the refused cases that
        // follow.
        EXPECT_EQ(f->C_DestroyObject(session, derived), CKR_OK) << "a derived key can always be destroyed";
    }

    // A length of 4 with no value pointer.
    CK_ATTRIBUTE missing{CKA_LABEL, nullptr, 4};
    CK_ECDH1_DERIVE_PARAMS parameters{CKD_NULL, 0, nullptr, peerPoint.size(), peerPoint.data()};
    CK_MECHANISM mechanism{CKM_ECDH1_DERIVE, &parameters, sizeof(parameters)};
    CK_OBJECT_HANDLE derived = 0;
    EXPECT_EQ(f->C_DeriveKey(session, &mechanism, 6, &missing, 1, &derived), CKR_ARGUMENTS_BAD);
    // A null template is accepted at 888, so the refusal here comes from the null pointer for the
    // new key's handle.
    EXPECT_EQ(f->C_DeriveKey(session, &mechanism, 6, nullptr, 0, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(DeriveTest, TheBaseKeyAndTheParametersAreChecked)
{
    CK_OBJECT_HANDLE derived = 0;
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived, 0), CKR_OBJECT_HANDLE_INVALID);
    // Handle 7 does not exist yet, because no key has been derived in this test.
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived, 7), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived, 5), CKR_KEY_TYPE_INCONSISTENT) << "a public key";
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived, 3), CKR_KEY_TYPE_INCONSISTENT) << "a key that only signs";

    const int before = FakePcsc::Count(FakePcsc::Call::Transmit);
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived, 6, 1), CKR_MECHANISM_PARAM_INVALID);
    // The parameter is refused before any transmit.
    EXPECT_EQ(FakePcsc::Count(FakePcsc::Call::Transmit), before) << "refused before the card is asked";
    EXPECT_EQ(Derive(CKD_SHA1_KDF_ASN1, SecretTemplate(), derived), CKR_MECHANISM_PARAM_INVALID);
    // This KDF is refused only after the card has computed the secret, so transmits were made.
    EXPECT_GT(FakePcsc::Count(FakePcsc::Call::Transmit), before) << "known only after the card's secret";

    CK_ECDH1_DERIVE_PARAMS parameters{CKD_NULL, 0, nullptr, peerPoint.size(), peerPoint.data()};
    // The parameter length is 8 bytes shorter than the structure.
    CK_MECHANISM shortParameter{CKM_ECDH1_DERIVE, &parameters, sizeof(parameters) - 8};
    auto entries = SecretTemplate();
    EXPECT_EQ(f->C_DeriveKey(session, &shortParameter, 6, entries.data(), entries.size(), &derived),
              CKR_MECHANISM_PARAM_INVALID);
    CK_MECHANISM ecdsa{CKM_ECDSA, &parameters, sizeof(parameters)};
    EXPECT_EQ(f->C_DeriveKey(session, &ecdsa, 6, entries.data(), entries.size(), &derived), CKR_MECHANISM_INVALID);
    // The same wrong mechanism with public key 5 reports the key, so the key is checked before the
    // mechanism.
    EXPECT_EQ(f->C_DeriveKey(session, &ecdsa, 5, entries.data(), entries.size(), &derived), CKR_KEY_TYPE_INCONSISTENT)
        << "the key is tested first";
    // A peer key the card cannot use: the card refuses it, which is no
    // matter of the login.
    Bytes bad(97, 0x04);
    CK_ECDH1_DERIVE_PARAMS badPeer{CKD_NULL, 0, nullptr, bad.size(), bad.data()};
    CK_MECHANISM badMechanism{CKM_ECDH1_DERIVE, &badPeer, sizeof(badPeer)};
    EXPECT_EQ(f->C_DeriveKey(session, &badMechanism, 6, entries.data(), entries.size(), &derived), CKR_DEVICE_ERROR);
    // The card's refusal leaves the session logged in and read-write.
    EXPECT_EQ(SessionState(session), CKS_RW_USER_FUNCTIONS);
}

TEST_F(DeriveTest, WithoutALoginNoPinReachesTheCard)
{
    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    const std::size_t before = FakePcsc::Sent().size();
    CK_OBJECT_HANDLE derived = 0;
    EXPECT_EQ(Derive(CKD_NULL, SecretTemplate(), derived), CKR_USER_NOT_LOGGED_IN);
    // No VERIFY was sent after the logout: the module refused before asking the card.
    EXPECT_FALSE(SentVerify(before));
    // 4 is the count the session finds before any key is derived.
    EXPECT_EQ(Find(session).size(), 4u) << "no object was added";
}

TEST_F(DeriveTest, DerivedKeysAreDestroyedOneByOne)
{
    CK_OBJECT_HANDLE first = 0;
    CK_OBJECT_HANDLE second = 0;
    ASSERT_EQ(Derive(CKD_NULL, SecretTemplate(), first), CKR_OK);
    ASSERT_EQ(Derive(CKD_SHA1_KDF, SecretTemplate(), second), CKR_OK);
    const CK_SESSION_HANDLE readOnly = Open(2);
    // Even a card object cannot be destroyed from a read-only session.
    EXPECT_EQ(f->C_DestroyObject(readOnly, 1), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(f->C_DestroyObject(session, first), CKR_OK);
    EXPECT_EQ(f->C_DestroyObject(session, first), CKR_OBJECT_HANDLE_INVALID);
    CK_ATTRIBUTE label{CKA_VALUE_LEN, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(session, first, &label, 1), CKR_OBJECT_HANDLE_INVALID);
    // Destroying the first key leaves the second one intact.
    EXPECT_EQ(Attribute(session, second, CKA_VALUE), Digest(secret, EVP_sha1()));
    // Handles are never given twice: the next key comes after both.
    CK_OBJECT_HANDLE third = 0;
    ASSERT_EQ(Derive(CKD_NULL, SecretTemplate(), third), CKR_OK);
    EXPECT_EQ(third, second + 1);
    // The destroyed key's handle is missing from the list and is not given again.
    EXPECT_EQ(Find(session), (std::vector<CK_OBJECT_HANDLE>{1, 2, 3, 4, 5, 6, second, third}));
    // Also a key made from no template at all.
    CK_OBJECT_HANDLE plain = 0;
    ASSERT_EQ(Derive(CKD_SHA1_KDF, {}, plain), CKR_OK);
    // A key made with every default can be destroyed like the others.
    EXPECT_EQ(f->C_DestroyObject(session, plain), CKR_OK);
}

} // namespace
} // namespace Pkcs11Test
