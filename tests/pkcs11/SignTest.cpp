// Signatures made by the card: RSA on first-generation cards, ECDSA on
// second-generation ones, checked by the host against the certificate; the
// length rule, the operation's states and a card that goes or resets.
#include "tests/pkcs11/HostCrypto.h"
#include "tests/pkcs11/ModuleTest.h"

#include <algorithm>

namespace Pkcs11Test {
namespace {

// Adds three helpers on top of the module fixture: one to start a signature, one to make a single
// C_Sign call and record the length the module answered, and one to take the public key out of a
// certificate object so the host can check what the card produced.
class SignTest : public ModuleTest {
protected:
    CK_RV SignInit(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type)
    {
        // Every sign mechanism in these tests goes without a parameter, so the pointer is null and
        // the length is zero.
        CK_MECHANISM mechanism{type, nullptr, 0};
        return f->C_SignInit(session, &mechanism, key);
    }

    // One C_Sign with a buffer of `room` bytes; the signature is cut to the
    // length the module answers.
    CK_RV Sign(CK_SESSION_HANDLE session, Bytes data, Bytes& signature, CK_ULONG room = 512)
    {
        // The buffer starts as `room` zero bytes and the length starts at `room`, so the module
        // sees exactly that capacity. On any failure the signature is emptied, so an earlier value
        // cannot pass a later check.
        signature.assign(room, 0);
        CK_ULONG length = room;
        const CK_RV rv = f->C_Sign(session, data.data(), data.size(), signature.data(), &length);
        signature.resize(rv == CKR_OK ? length : 0);
        // Kept even when the call fails. For example, a 255-byte buffer for a 2048-bit key leaves
        // 256 here beside CKR_BUFFER_TOO_SMALL, which is how the tests check the length rule.
        lastLength = length;
        return rv;
    }

    KeyHandle CertificateKeyOf(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE certificate)
    {
        // The key comes from the certificate's CKA_VALUE, so the check rests on the certificate
        // and not on anything the module says about the private key.
        return CertificateKey(Attribute(session, certificate, CKA_VALUE));
    }

    // Counts the APDUs the fake reader has carried so far. A test compares the count before and
    // after a call to show whether that call reached the card.
    int Transmits() const { return FakePcsc::Count(FakePcsc::Call::Transmit); }

    CK_ULONG lastLength = 0;
};

TEST_F(SignTest, RsaSignatureOfADigestInfoVerifiesWithTheCertificate)
{
    ReaderWithCard();
    Initialize();
    // On this card, objects 1, 2 and 3 of slot 2 are the certificate, its public key and the
    // private key that signs.
    const CK_SESSION_HANDLE session = Open(2);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    // CKM_RSA_PKCS pads and signs exactly the bytes it is given, so the test builds the SHA-256
    // DigestInfo itself.
    const Bytes data = DigestInfoSha256(Digest(Message(100)));
    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);

    // The length rule asks nothing of the card.
    const int before = Transmits();
    // A null buffer only asks for the length. For a 2048-bit key that length is 256, and the
    // operation stays active for the calls below.
    CK_ULONG length = 0;
    EXPECT_EQ(f->C_Sign(session, const_cast<CK_BYTE*>(data.data()), data.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    Bytes signature;
    // The buffer is one byte short. The module answers CKR_BUFFER_TOO_SMALL with the needed length
    // and keeps the operation, which is why the 256-byte call that follows can still sign.
    EXPECT_EQ(Sign(session, data, signature, 255), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(lastLength, 256u);
    EXPECT_EQ(Transmits(), before);

    ASSERT_EQ(Sign(session, data, signature, 256), CKR_OK);
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(RsaVerifies(CertificateKeyOf(session, 1), data, signature));
    EXPECT_EQ(Sign(session, data, signature), CKR_OPERATION_NOT_INITIALIZED) << "one signature per C_SignInit";
    EXPECT_EQ(SessionState(session), CKS_RO_USER_FUNCTIONS) << "an everyday key keeps the login";
}

TEST_F(SignTest, EcdsaSignaturesAreRAndSOfTheFittedHash)
{
    FakePcsc::AddReader(ReaderA);
    InsertGen2(ReaderA);
    Initialize();
    // On a second-generation card, slot 1 holds the signature key and slot 2 the identification
    // key, and each is logged in with its own PIN.
    const CK_SESSION_HANDLE signature = Open(1);
    const CK_SESSION_HANDLE identification = Open(2);
    ASSERT_EQ(Login(signature, SignaturePin()), CKR_OK);
    ASSERT_EQ(Login(identification, IdentificationPin()), CKR_OK);

    // The P-384 certificate and key sit at handles 4 and 6, after the P-256 objects at 1 and 3. In
    // each group the public key follows its certificate.
    const struct {
        const char* key;
        CK_SESSION_HANDLE session;
        CK_OBJECT_HANDLE certificate;
        CK_OBJECT_HANDLE privateKey;
        std::size_t hashLength;
        std::size_t keyBytes;
    } cases[] = {
        // PSO: COMPUTE DIGITAL SIGNATURE with the signature key.
        {"P-256 signature key, SHA-256", signature, 1, 3, 32, 32},
        // INTERNAL AUTHENTICATE with every other key.
        {"P-256 identification key, SHA-256", identification, 1, 3, 32, 32},
        {"P-256, a SHA-1 hash padded in front", identification, 1, 3, 20, 32},
        {"P-384, SHA-384", identification, 4, 6, 48, 48},
        {"P-384, a SHA-512 hash cut to its first bytes", identification, 4, 6, 64, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes hash = Message(c.hashLength, static_cast<std::uint8_t>(c.hashLength));
        // `fitted` is what the card is expected to sign. A longer hash keeps its first keyBytes
        // bytes, so a 64-byte SHA-512 hash becomes 48 bytes for P-384. A shorter hash is
        // right-aligned behind zeros, so a 20-byte SHA-1 hash starts at offset 12 of 32 for P-256.
        Bytes fitted(c.keyBytes, 0);
        if (hash.size() >= c.keyBytes)
            std::copy_n(hash.begin(), c.keyBytes, fitted.begin());
        else
            std::copy(hash.begin(), hash.end(), fitted.end() - static_cast<std::ptrdiff_t>(hash.size()));

        ASSERT_EQ(SignInit(c.session, c.privateKey, CKM_ECDSA), CKR_OK);
        CK_ULONG length = 0;
        EXPECT_EQ(f->C_Sign(c.session, const_cast<CK_BYTE*>(hash.data()), hash.size(), nullptr, &length), CKR_OK);
        // A raw ECDSA signature is r followed by s, each keyBytes long: 64 bytes for P-256 and 96
        // for P-384.
        EXPECT_EQ(length, 2 * c.keyBytes);
        Bytes rs;
        ASSERT_EQ(Sign(c.session, hash, rs), CKR_OK);
        ASSERT_EQ(rs.size(), 2 * c.keyBytes);
        const KeyHandle key = CertificateKeyOf(c.session, c.certificate);
        // The host verifier takes only the DER form, so r || s is converted first.
        EXPECT_TRUE(EcdsaVerifies(key, fitted, DerOfRs(rs)));

        // The module verifies its own r || s, and the DER form too.
        CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
        for (Bytes form : {rs, DerOfRs(rs)}) {
            // `c.certificate + 1` is the public key that follows the certificate. Each form gets
            // its own C_VerifyInit because C_Verify ends the verify operation.
            ASSERT_EQ(f->C_VerifyInit(c.session, &ecdsa, c.certificate + 1), CKR_OK);
            EXPECT_EQ(f->C_Verify(c.session, fitted.data(), fitted.size(), form.data(), form.size()), CKR_OK);
        }
    }
    // The signature key of a second-generation card is a non-repudiation key.
    EXPECT_EQ(SessionState(signature), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(SessionState(identification), CKS_RO_USER_FUNCTIONS);
}

TEST_F(SignTest, EcdsaRefusesAnEmptyHashEvenForALengthQuery)
{
    FakePcsc::AddReader(ReaderA);
    InsertGen2(ReaderA);
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    ASSERT_EQ(SignInit(session, 3, CKM_ECDSA), CKR_OK);
    CK_BYTE hash = 0;
    CK_ULONG length = 0;
    // A zero-length hash gets CKR_DATA_LEN_RANGE even when the call only asks for the length. That
    // failure ends the operation, so the one-byte call that follows finds nothing started.
    EXPECT_EQ(f->C_Sign(session, &hash, 0, nullptr, &length), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(f->C_Sign(session, &hash, 1, nullptr, &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(SignTest, SignInitChecksTheKeyAndTheMechanism)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    // Before login the private key is refused as a login matter, ahead of any check on the
    // mechanism.
    EXPECT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    EXPECT_EQ(SignInit(session, 0, CKM_RSA_PKCS), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(f->C_SignInit(session, nullptr, 3), CKR_ARGUMENTS_BAD);
    // A null parameter pointer with a nonzero length (8) counts as a bad argument and is not
    // ignored.
    CK_MECHANISM missingParameter{CKM_RSA_PKCS, nullptr, 8};
    EXPECT_EQ(f->C_SignInit(session, &missingParameter, 3), CKR_ARGUMENTS_BAD);
    // Handle 4 names no object in this slot, which gets a different code from handle 0, refused as
    // a key handle.
    EXPECT_EQ(SignInit(session, 4, CKM_RSA_PKCS), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(SignInit(session, 1, CKM_RSA_PKCS), CKR_KEY_FUNCTION_NOT_PERMITTED) << "a certificate";
    EXPECT_EQ(SignInit(session, 2, CKM_RSA_PKCS), CKR_KEY_FUNCTION_NOT_PERMITTED) << "a public key";
    EXPECT_EQ(SignInit(session, 3, CKM_ECDSA), CKR_MECHANISM_INVALID);
    // The RSA key refuses ECDSA. It also refuses raw RSA, even though the first-generation
    // mechanism list shows CKM_RSA_X_509.
    EXPECT_EQ(SignInit(session, 3, CKM_RSA_X_509), CKR_MECHANISM_INVALID);
    // A digest the key lists starts, but nothing signs with it.
    ASSERT_EQ(SignInit(session, 3, CKM_SHA256), CKR_OK);
    Bytes signature;
    // The digest mechanism fails only at C_Sign, and that failure ends the operation, so the
    // second call finds none.
    EXPECT_EQ(Sign(session, Message(32), signature), CKR_MECHANISM_INVALID);
    EXPECT_EQ(Sign(session, Message(32), signature), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(SignTest, PartsTogetherAreSignedAsTheWholeData)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    const Bytes data = DigestInfoSha256(Digest(Message(9)));
    // The data is split after 7 bytes. The updates collect the parts, and C_SignFinal signs the
    // joined bytes just as C_Sign would sign them whole.
    Bytes first(data.begin(), data.begin() + 7);
    Bytes rest(data.begin() + 7, data.end());
    Bytes signature(256);
    CK_ULONG length = signature.size();

    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    // A final call before any update answers CKR_OPERATION_ACTIVE and ends the operation, which is
    // why the update after it is refused.
    EXPECT_EQ(f->C_SignFinal(session, signature.data(), &length), CKR_OPERATION_ACTIVE) << "no part given";
    EXPECT_EQ(f->C_SignUpdate(session, first.data(), first.size()), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    EXPECT_EQ(f->C_SignUpdate(session, first.data(), first.size()), CKR_OK);
    EXPECT_EQ(f->C_SignUpdate(session, rest.data(), rest.size()), CKR_OK);
    // The length rule holds for the final call as for C_Sign.
    length = 0;
    EXPECT_EQ(f->C_SignFinal(session, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    ASSERT_EQ(f->C_SignFinal(session, signature.data(), &length), CKR_OK);
    EXPECT_TRUE(RsaVerifies(CertificateKeyOf(session, 1), data, signature));
    // A successful final call ends the operation, so a second one finds nothing to finish.
    EXPECT_EQ(f->C_SignFinal(session, signature.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

    // After parts, the single-part call is refused and ends the operation.
    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    EXPECT_EQ(f->C_SignUpdate(session, first.data(), first.size()), CKR_OK);
    Bytes whole;
    EXPECT_EQ(Sign(session, data, whole), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(Sign(session, data, whole), CKR_OPERATION_NOT_INITIALIZED);

    // A failing update ends the operation too.
    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    // A zero-length part counts as a bad argument.
    EXPECT_EQ(f->C_SignUpdate(session, first.data(), 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_SignUpdate(session, first.data(), first.size()), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(SignTest, ASignatureTooLongForTheBufferIsHeldForTheNextCall)
{
    // The card's key is one byte longer than its certificate says.
    auto image = Gen1Image();
    image.privateKeys.at(0x01).key = KeyHandle(EVP_RSA_gen(2056), EVP_PKEY_free);
    image.privateKeys.at(0x01).keySize = 257;
    FakePcsc::AddReader(ReaderA);
    Insert(ReaderA, image, DovEidAtr);
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    const Bytes data = DigestInfoSha256(Digest(Message(1)));
    Bytes signature;
    // The card has already signed by the time the 256-byte buffer proves too small. The module
    // answers the true length, 257, and holds on to the signature.
    EXPECT_EQ(Sign(session, data, signature, 256), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(lastLength, 257u);
    // Delivered later without the card, even after the login has ended.
    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    const int before = Transmits();
    // With room for 300 bytes, the held signature is returned without a new APDU and without the
    // login.
    ASSERT_EQ(Sign(session, data, signature, 300), CKR_OK);
    EXPECT_EQ(signature.size(), 257u);
    EXPECT_TRUE(RsaVerifies(image.privateKeys.at(0x01).key, data, signature));
    EXPECT_EQ(Transmits(), before);
}

TEST_F(SignTest, ACardResetBeforeTheSignatureRunsTheCallAgain)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    // The card is reset between C_SignInit and C_Sign. The module then runs C_Sign through again
    // from its entry, and the log shows that as two ENTER lines. ClearLog keeps earlier calls out
    // of the count.
    FakePcsc::ResetCard(ReaderA);
    ClearLog();
    const Bytes data = DigestInfoSha256(Digest(Message(2)));
    Bytes signature;
    ASSERT_EQ(Sign(session, data, signature), CKR_OK);
    EXPECT_TRUE(RsaVerifies(CertificateKeyOf(session, 1), data, signature));
    const auto lines = Log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ENTER C_Sign"), 2);
}

// What the data or the card get wrong is told as such: only a PIN the card
// refuses answers CKR_USER_NOT_LOGGED_IN (and ends the login).
TEST_F(SignTest, DataTooLongAndCardFailuresAreNotALoginMatter)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    const KeyHandle key = CertificateKeyOf(session, 1);

    // PKCS #1 v1.5 leaves 245 bytes of a 2048-bit modulus for the data.
    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    const int before = Transmits();
    Bytes signature;
    // A 2048-bit modulus is 256 bytes, and PKCS#1 v1.5 padding takes at least 11, leaving 256 - 11
    // = 245. So 246 bytes are refused before any APDU. A new C_SignInit comes before each further
    // attempt.
    EXPECT_EQ(Sign(session, Message(246), signature), CKR_DATA_LEN_RANGE);
    CK_ULONG length = 0;
    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    Bytes tooLong = Message(246);
    EXPECT_EQ(f->C_Sign(session, tooLong.data(), tooLong.size(), nullptr, &length), CKR_DATA_LEN_RANGE)
        << "also for a length query";
    EXPECT_EQ(Transmits(), before) << "found before the card is asked";
    EXPECT_EQ(SessionState(session), CKS_RO_USER_FUNCTIONS) << "the login stays";
    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    ASSERT_EQ(Sign(session, Message(245), signature), CKR_OK);
    EXPECT_TRUE(RsaVerifies(key, Message(245), signature));

    // An answer of the card that does not pass the channel's check.
    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    // The card's next reply fails the channel's MAC check. The module reports CKR_FUNCTION_FAILED
    // but keeps the login, so the following signature works.
    cards[ReaderA]->SpoilNextAnswer(Vcard::VirtualCard::AnswerFault::WrongMac);
    EXPECT_EQ(Sign(session, DigestInfoSha256(Digest(Message(4))), signature), CKR_FUNCTION_FAILED);
    EXPECT_EQ(SessionState(session), CKS_RO_USER_FUNCTIONS) << "the login stays";
    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    const Bytes data = DigestInfoSha256(Digest(Message(4)));
    ASSERT_EQ(Sign(session, data, signature), CKR_OK) << "the cached PIN still works";
    EXPECT_TRUE(RsaVerifies(key, data, signature));
}

TEST_F(SignTest, ACardPulledDuringTheSignatureEndsItAndThenTheSession)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    ASSERT_EQ(SignInit(session, 3, CKM_RSA_PKCS), CKR_OK);
    // Gone after the PIN was verified, while the card signs.
    RemoveCardAfterPinVerify();
    Bytes signature;
    // The card disappears after the PIN check, while it is signing, which gives
    // CKR_DEVICE_REMOVED. The session then lives on and reports CKR_TOKEN_NOT_PRESENT until a slot
    // poll closes it.
    EXPECT_EQ(Sign(session, DigestInfoSha256(Digest(Message(3))), signature), CKR_DEVICE_REMOVED);
    FakePcsc::SetCallHook(nullptr);
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), 0) << "the transaction ended on the way out";
    EXPECT_EQ(Sign(session, Message(3), signature), CKR_TOKEN_NOT_PRESENT);
    Slots();
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID) << "the poll closed the session";
}

} // namespace
} // namespace Pkcs11Test
