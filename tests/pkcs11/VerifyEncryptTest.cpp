// Verification and encryption in software with the public keys of the
// session's certificates: no card command, and verification without a login.
#include "tests/pkcs11/HostCrypto.h"
#include "tests/pkcs11/ModuleTest.h"

#include <openssl/rsa.h>

namespace Pkcs11Test {
namespace {

// Adds thin wrappers over the module's function list f for verification and encryption, plus a
// host-side signer that uses the card image's private keys. The length field lets tests read the
// module's reported size after a size query or a refused buffer.
class VerifyEncryptTest : public ModuleTest {
protected:
    CK_RV VerifyInit(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type)
    {
        // The mechanism has no parameter, so pParameter is null and ulParameterLen is zero; only
        // the type changes between the RSA and ECDSA cases.
        CK_MECHANISM mechanism{type, nullptr, 0};
        return f->C_VerifyInit(session, &mechanism, key);
    }

    CK_RV Verify(CK_SESSION_HANDLE session, Bytes data, Bytes signature)
    {
        // Single-part C_Verify. The tests below expect it to end the operation whether it succeeds
        // or fails, which is why every case starts with a fresh VerifyInit.
        return f->C_Verify(session, data.data(), data.size(), signature.data(), signature.size());
    }

    CK_RV EncryptInit(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key)
    {
        // Encryption is only tried with raw PKCS #1 v1.5 RSA.
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        return f->C_EncryptInit(session, &mechanism, key);
    }

    CK_RV Encrypt(CK_SESSION_HANDLE session, Bytes data, Bytes& out, CK_ULONG room = 256)
    {
        // out gets room zero bytes and the module is told that capacity. On success out is cut to
        // the reported length; on any other result it is emptied, and length keeps the module's
        // value. For example, after a 255-byte buffer is refused, length still reads 256.
        out.assign(room, 0);
        length = room;
        const CK_RV rv = f->C_Encrypt(session, data.data(), data.size(), out.data(), &length);
        out.resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    // A signature made on the host with the card's own key (from the image):
    // PKCS #1 v1.5 of the data for an RSA key, DER ECDSA of the hash for an EC key.
    static Bytes HostSignature(const Vcard::CardImage& image, std::uint8_t keyReference, const Bytes& data)
    {
        // at() throws std::out_of_range when the image has no private key under that reference, so
        // the test fails instead of signing with nothing.
        const auto& key = image.privateKeys.at(keyReference).key;
        Context context(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        // 512 bytes is only the starting capacity. EVP_PKEY_sign writes the actual signature size
        // back into size, and the resize below trims to it.
        std::size_t size = 512;
        Bytes signature(size);
        EVP_PKEY_sign_init(context.get());
        // Only an RSA key gets the padding set. An EC key signs the given bytes as a ready hash
        // and yields a DER ECDSA signature.
        if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA)
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
        EVP_PKEY_sign(context.get(), signature.data(), &size, data.data(), data.size());
        signature.resize(size);
        return signature;
    }

    // Capacity going in and length coming out for C_Encrypt; tests also set and read it directly.
    CK_ULONG length = 0;
};

TEST_F(VerifyEncryptTest, RsaVerificationWithoutLoginAndWithoutTheCard)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    // A DigestInfo over the SHA-256 of a 50-byte message, which is the exact input CKM_RSA_PKCS
    // signs and verifies.
    const Bytes data = DigestInfoSha256(Digest(Message(50)));
    // Key reference 0x01 of the first-generation image must be the private half of object 2, as
    // the successful verification below requires.
    const Bytes signature = HostSignature(Gen1Image(), 0x01, data);
    // The transmit count is taken before any verification, so the final check proves verification
    // never reaches the card.
    const int before = FakePcsc::Count(FakePcsc::Call::Transmit);

    ASSERT_EQ(VerifyInit(session, 2, CKM_RSA_PKCS), CKR_OK);
    EXPECT_EQ(Verify(session, data, signature), CKR_OK);
    EXPECT_EQ(Verify(session, data, signature), CKR_OPERATION_NOT_INITIALIZED) << "one C_Verify per init";

    Bytes changedData = data;
    // Flipping bit 0 of byte 40 changes the hashed part of the DigestInfo but keeps its length,
    // giving a plain bad-signature result.
    changedData[40] ^= 1;
    Bytes changedSignature = signature;
    changedSignature[100] ^= 1;
    const struct {
        const char* what;
        Bytes data;
        Bytes signature;
        CK_RV expected;
    } cases[] = {
        {"other data", changedData, signature, CKR_SIGNATURE_INVALID},
        {"a changed signature", data, changedSignature, CKR_SIGNATURE_LEN_RANGE},
        {"data one byte short", Bytes(data.begin(), data.end() - 1), signature, CKR_SIGNATURE_LEN_RANGE},
    };
    // Each case needs its own VerifyInit because the previous C_Verify, failed or not, left no
    // operation.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(VerifyInit(session, 2, CKM_RSA_PKCS), CKR_OK);
        EXPECT_EQ(Verify(session, c.data, c.signature), c.expected);
    }
    ASSERT_EQ(VerifyInit(session, 2, CKM_RSA_PKCS), CKR_OK);
    Bytes copy = data;
    // A zero-length signature behind a valid pointer is refused as a length error. That refusal
    // also ends the operation, as the next call shows.
    CK_BYTE none = 0;
    EXPECT_EQ(f->C_Verify(session, copy.data(), copy.size(), &none, 0), CKR_SIGNATURE_LEN_RANGE);
    EXPECT_EQ(Verify(session, data, signature), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(FakePcsc::Count(FakePcsc::Call::Transmit), before) << "no card command";
}

TEST_F(VerifyEncryptTest, EcdsaVerificationTakesRAndSOrDer)
{
    FakePcsc::AddReader(ReaderA);
    InsertGen2(ReaderA);
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    const Bytes hash = Digest(Message(70));
    // Key reference 0x02 of the second-generation image signs the raw hash and yields a DER
    // sequence of r and s.
    const Bytes der = HostSignature(Gen2Image(), 0x02, hash);
    const unsigned char* in = der.data();
    // d2i_ECDSA_SIG advances in past the parsed bytes, which is why a separate pointer is used
    // rather than der.data() itself.
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der.size()));
    // The raw form is r then s, each left-padded with zeros to 32 bytes by BN_bn2binpad, 64 bytes
    // in all.
    Bytes rs(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32);
    ECDSA_SIG_free(sig);

    // The same key and mechanism accept both encodings; each pass re-initialises because C_Verify
    // ends the operation.
    for (const Bytes& form : {der, rs}) {
        ASSERT_EQ(VerifyInit(session, 2, CKM_ECDSA), CKR_OK);
        EXPECT_EQ(Verify(session, hash, form), CKR_OK);
    }
    Bytes wrong = rs;
    // Flipping bit 6 of byte 5 changes r but keeps the 64-byte length, so the result is a bad
    // signature rather than a length error.
    wrong[5] ^= 0x40;
    ASSERT_EQ(VerifyInit(session, 2, CKM_ECDSA), CKR_OK);
    EXPECT_EQ(Verify(session, hash, wrong), CKR_SIGNATURE_INVALID);
    ASSERT_EQ(VerifyInit(session, 2, CKM_ECDSA), CKR_OK);
    // Unlike the RSA length cases, input that parses as neither form is reported as an invalid
    // signature.
    EXPECT_EQ(Verify(session, hash, Bytes(10, 0x30)), CKR_SIGNATURE_INVALID) << "neither form";
    // Another key's signature.
    ASSERT_EQ(VerifyInit(session, 5, CKM_ECDSA), CKR_OK);
    // Object 5 is a different key, so a valid signature from key 0x02 fails under it.
    EXPECT_EQ(Verify(session, hash, der), CKR_SIGNATURE_INVALID);
}

TEST_F(VerifyEncryptTest, VerifyInitChecksTheKeyAndLeavesOtherOperationsAlone)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    EXPECT_EQ(VerifyInit(session, 0, CKM_RSA_PKCS), CKR_KEY_HANDLE_INVALID);
    // Handle 0 is refused before the null mechanism is looked at. With the real handle 2, the null
    // mechanism itself gives ARGUMENTS_BAD.
    EXPECT_EQ(f->C_VerifyInit(session, nullptr, 0), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(f->C_VerifyInit(session, nullptr, 2), CKR_ARGUMENTS_BAD);
    // Here handle 4 gives OBJECT_HANDLE_INVALID, while EncryptInit reports the same handle as
    // KEY_HANDLE_INVALID.
    EXPECT_EQ(VerifyInit(session, 4, CKM_RSA_PKCS), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(VerifyInit(session, 1, CKM_RSA_PKCS), CKR_KEY_FUNCTION_NOT_PERMITTED) << "a certificate";
    EXPECT_EQ(VerifyInit(session, 3, CKM_RSA_PKCS), CKR_KEY_FUNCTION_NOT_PERMITTED) << "a private key";
    // Object 2 on this card is an RSA key, so ECDSA is refused for it.
    EXPECT_EQ(VerifyInit(session, 2, CKM_ECDSA), CKR_MECHANISM_INVALID);

    // A verification started between C_SignInit and C_Sign changes nothing of the signature.
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    // A sign operation and a verify operation live side by side in one session. The card's
    // signature then verifies in software with the public key.
    ASSERT_EQ(f->C_SignInit(session, &rsa, 3), CKR_OK);
    ASSERT_EQ(VerifyInit(session, 2, CKM_RSA_PKCS), CKR_OK);
    Bytes data = DigestInfoSha256(Digest(Message(5)));
    // The buffer is not trimmed to signatureLength. The test relies on the RSA result filling all
    // 256 bytes, the same size the encryption test sees.
    Bytes signature(256);
    CK_ULONG signatureLength = signature.size();
    ASSERT_EQ(f->C_Sign(session, data.data(), data.size(), signature.data(), &signatureLength), CKR_OK);
    EXPECT_EQ(Verify(session, data, signature), CKR_OK);
}

TEST_F(VerifyEncryptTest, PartsTogetherAreVerifiedAsTheWholeData)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    const Bytes data = DigestInfoSha256(Digest(Message(60)));
    Bytes signature = HostSignature(Gen1Image(), 0x01, data);
    // Splits the 51-byte SHA-256 DigestInfo into 20 leading bytes and the remaining 31.
    Bytes first(data.begin(), data.begin() + 20);
    Bytes rest(data.begin() + 20, data.end());
    // Update and Final without a VerifyInit are both refused.
    EXPECT_EQ(f->C_VerifyUpdate(session, first.data(), first.size()), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(f->C_VerifyFinal(session, signature.data(), signature.size()), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(VerifyInit(session, 2, CKM_RSA_PKCS), CKR_OK);
    // A zero ulPartLen is refused even though the pointer is valid.
    EXPECT_EQ(f->C_VerifyUpdate(session, first.data(), 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_VerifyUpdate(session, first.data(), first.size()), CKR_OK) << "a bad part ends nothing";
    EXPECT_EQ(f->C_VerifyUpdate(session, rest.data(), rest.size()), CKR_OK);
    // Final checks the signature against the concatenated parts, exactly as one C_Verify over data
    // would.
    EXPECT_EQ(f->C_VerifyFinal(session, signature.data(), signature.size()), CKR_OK);
    EXPECT_EQ(f->C_VerifyFinal(session, signature.data(), signature.size()), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(VerifyInit(session, 2, CKM_RSA_PKCS), CKR_OK);
    EXPECT_EQ(f->C_VerifyUpdate(session, first.data(), first.size()), CKR_OK);
    // Only 20 of the 51 bytes reach Final, and the short input is reported as a length error, like
    // the one-byte-short single-part case.
    EXPECT_EQ(f->C_VerifyFinal(session, signature.data(), signature.size()), CKR_SIGNATURE_LEN_RANGE)
        << "part of the data";

    ASSERT_EQ(VerifyInit(session, 2, CKM_RSA_PKCS), CKR_OK);
    EXPECT_EQ(f->C_VerifyUpdate(session, first.data(), first.size()), CKR_OK);
    // Styles cannot be mixed: C_Verify after an update, and C_VerifyFinal with no update, both
    // give OPERATION_ACTIVE. The test re-initialises after each.
    EXPECT_EQ(Verify(session, data, signature), CKR_OPERATION_ACTIVE);
    ASSERT_EQ(VerifyInit(session, 2, CKM_RSA_PKCS), CKR_OK);
    EXPECT_EQ(f->C_VerifyFinal(session, signature.data(), signature.size()), CKR_OPERATION_ACTIVE);
    ASSERT_EQ(VerifyInit(session, 2, CKM_RSA_PKCS), CKR_OK);
    // A zero signature length at Final gives ARGUMENTS_BAD and ends the operation, as the
    // following Verify shows.
    EXPECT_EQ(f->C_VerifyFinal(session, signature.data(), 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(Verify(session, data, signature), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(VerifyEncryptTest, EncryptionIsComputedOnceAndDeliveredByTheLengthRule)
{
    ReaderWithCard();
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    // Unlike verification, encryption needs a login, and that check comes before the key check,
    // since handle 2 is a valid key.
    EXPECT_EQ(EncryptInit(session, 2), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    EXPECT_EQ(EncryptInit(session, 0), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(EncryptInit(session, 4), CKR_KEY_HANDLE_INVALID);
    // The certificate (1) and the private key (3) are both refused as the wrong key type for
    // encryption.
    EXPECT_EQ(EncryptInit(session, 1), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(EncryptInit(session, 3), CKR_KEY_TYPE_INCONSISTENT);

    // 245 bytes is the most PKCS #1 v1.5 fits in a 256-byte modulus (256 minus 11 bytes of
    // padding); 246 is refused further down.
    Bytes data = Message(245);
    ASSERT_EQ(EncryptInit(session, 2), CKR_OK);
    EXPECT_EQ(EncryptInit(session, 2), CKR_OPERATION_ACTIVE);
    length = 0;
    // A null output buffer asks for the size: the call returns OK, reports 256, and leaves the
    // operation open.
    EXPECT_EQ(f->C_Encrypt(session, data.data(), data.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    Bytes out;
    // A 255-byte buffer gets BUFFER_TOO_SMALL with the needed 256 in length, and the operation
    // still stays open for the next call.
    EXPECT_EQ(Encrypt(session, data, out, 255), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 256u);
    // The logout does not stop an encryption that has begun.
    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    // The default room of 256 delivers the ciphertext and ends the operation, so the next Encrypt
    // is not initialised.
    ASSERT_EQ(Encrypt(session, data, out), CKR_OK);
    const Bytes ciphertext = out;
    EXPECT_EQ(Encrypt(session, data, out), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    // Private key 3 on the card recovers the 245 bytes, which shows objects 2 and 3 form one key
    // pair.
    ASSERT_EQ(f->C_DecryptInit(session, &rsa, 3), CKR_OK);
    Bytes plain(256);
    CK_ULONG plainLength = plain.size();
    // A copy, because C_Decrypt takes a non-const pointer and ciphertext is const.
    Bytes toDecrypt = ciphertext;
    ASSERT_EQ(f->C_Decrypt(session, toDecrypt.data(), toDecrypt.size(), plain.data(), &plainLength), CKR_OK);
    plain.resize(plainLength);
    EXPECT_EQ(plain, data);

    // Random padding: two operations over the same data differ.
    Bytes again;
    ASSERT_EQ(EncryptInit(session, 2), CKR_OK);
    ASSERT_EQ(Encrypt(session, data, again), CKR_OK);
    EXPECT_NE(again, ciphertext);

    ASSERT_EQ(EncryptInit(session, 2), CKR_OK);
    // Data one byte over the limit is refused with DATA_LEN_RANGE, and that refusal ends the
    // operation.
    EXPECT_EQ(Encrypt(session, Message(246), out), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(Encrypt(session, data, out), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(EncryptInit(session, 2), CKR_OK);
    // Zero-length data is also out of range.
    EXPECT_EQ(f->C_Encrypt(session, data.data(), 0, out.data(), &length), CKR_DATA_LEN_RANGE);
    ASSERT_EQ(EncryptInit(session, 2), CKR_OK);
    // A null length pointer gives ARGUMENTS_BAD, and that also ends the operation.
    EXPECT_EQ(f->C_Encrypt(session, data.data(), data.size(), out.data(), nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(Encrypt(session, data, out), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(EncryptInit(session, 2), CKR_OK);
    // Multi-part encryption is not offered: C_EncryptUpdate gives MECHANISM_INVALID and ends the
    // operation.
    EXPECT_EQ(f->C_EncryptUpdate(session, data.data(), data.size(), out.data(), &length), CKR_MECHANISM_INVALID);
    EXPECT_EQ(Encrypt(session, data, out), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(EncryptInit(session, 2), CKR_OK);
    // C_EncryptFinal with nothing fed in gives OPERATION_ACTIVE and ends the operation, so the
    // repeated call finds none.
    EXPECT_EQ(f->C_EncryptFinal(session, out.data(), &length), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(f->C_EncryptFinal(session, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(VerifyEncryptTest, EcKeysDoNotEncrypt)
{
    FakePcsc::AddReader(ReaderA);
    InsertGen2(ReaderA);
    Initialize();
    const CK_SESSION_HANDLE session = Open(2);
    ASSERT_EQ(Login(session, IdentificationPin()), CKR_OK);
    // Object 2 on the second-generation card is an EC public key (the ECDSA test verifies with
    // it), so encryption is refused for its type.
    EXPECT_EQ(EncryptInit(session, 2), CKR_KEY_TYPE_INCONSISTENT);
}

} // namespace
} // namespace Pkcs11Test
