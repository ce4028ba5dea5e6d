// PINs and key operations on the virtual card through the card objects; the
// results are checked with OpenSSL against the certificates read from the card.
#include "tests/Terminal/Integration/SignatureChecks.h"
#include "tests/Terminal/Integration/VirtualCardFixture.h"

#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

// Typed over both generations, like the read tests, so the PIN rules are checked on each image.
template <typename Fixture>
class VcardPins : public Fixture {};
using Generations = ::testing::Types<VcardGen1, VcardGen2>;
TYPED_TEST_SUITE(VcardPins, Generations);

// The card answers r || s; OpenSSL verifies the DER form.
bool EcdsaVerifies(EVP_PKEY* key, const bytes& hash, const bytes& signature)
{
    // An empty or odd-length answer cannot be split into equal r and s halves, so it fails without
    // calling OpenSSL. E.g. 64 bytes split into two 32-byte halves.
    if (signature.empty() || signature.size() % 2 != 0)
        return false;
    const int half = static_cast<int>(signature.size() / 2);
    // ECDSA_SIG_set0 takes ownership of both BIGNUMs, so ECDSA_SIG_free releases them too. The DER
    // buffer from i2d_ECDSA_SIG is freed separately with OPENSSL_free.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), half, nullptr),
                   BN_bin2bn(signature.data() + half, half, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    auto ctx = Context(key);
    // derLength is tested first, so a failed encoding never reaches EVP_PKEY_verify.
    const bool ok = derLength > 0 && EVP_PKEY_verify_init(ctx.get()) == 1
        && EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLength), hash.data(), hash.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

// Uses PKCS#1 v1.5 padding. The first encrypt call, with a null output, only reports the size; any
// failing step returns an empty vector. With a 2048-bit key the output is 256 bytes.
bytes RsaEncrypt(EVP_PKEY* key, const bytes& plain)
{
    auto ctx = Context(key);
    std::size_t length = 0;
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plain.data(), plain.size()) != 1)
        return {};
    bytes out(length);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, plain.data(), plain.size()) != 1)
        return {};
    out.resize(length);
    return out;
}

bytes EncodedPoint(EVP_PKEY* key)
{
    std::size_t length = 0;
    // The length is queried first and the point filled second. An uncompressed P-384 point is 1 +
    // 2 * 48 = 97 bytes.
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &length);
    bytes point(length);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(), &length);
    return point;
}

// Plain ECDH of own with peer. The first derive call sizes the buffer, and a failed setup returns
// an empty vector.
bytes Derive(EVP_PKEY* own, EVP_PKEY* peer)
{
    auto ctx = Context(own);
    std::size_t length = 0;
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1
        || EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
        return {};
    bytes secret(length);
    EVP_PKEY_derive(ctx.get(), secret.data(), &length);
    secret.resize(length);
    return secret;
}

// Keeps the log's order, so index 0 is the first command with that instruction byte.
std::vector<SentCommand> WithIns(const std::vector<SentCommand>& log, std::uint8_t ins)
{
    std::vector<SentCommand> found;
    std::copy_if(log.begin(), log.end(), std::back_inserter(found), [ins](const SentCommand& c) { return c.ins == ins; });
    return found;
}

// ---------------------------------------------------------------- PINs

TYPED_TEST(VcardPins, WrongPinsCountDownThenTheCardBlocks)
{
    const auto pin = this->card->template Get<Pin>("03");
    ASSERT_TRUE(pin);
    const std::uint8_t maxTries = pin->GetMaxTries();
    // At least two tries are needed, so the wrong try below still leaves one or more before the
    // countdown.
    ASSERT_GT(maxTries, 1);

    // A wrong try, then the right PIN: the counter is full again on both sides.
    const auto first = CatchTerminal([&] { pin->Verify("99999999"); });
    EXPECT_EQ(first.code, ErrorCode::PinVerificationFailed);
    EXPECT_EQ(first.message, "Wrong PIN value.");
    // details carries the tries left as two hex digits; e.g. maxTries 3 gives "02".
    EXPECT_EQ(first.details, ToString(static_cast<std::uint8_t>(maxTries - 1), Encoding::Hex));
    EXPECT_EQ(pin->GetRemTries(), maxTries - 1);
    pin->Verify(TypeParam::PinValue(0x03));
    EXPECT_EQ(pin->GetRemTries(), maxTries);
    // The card's own counter, read from its snapshot, was also refilled by the correct PIN.
    EXPECT_EQ(this->handler->Card().Snapshot().pins.at(0x03).remainingTries, maxTries);

    // For maxTries 3 the loop makes wrong tries leaving 2, 1 and 0, and the last one blocks the
    // PIN.
    for (int left = maxTries - 1; left >= 0; --left) {
        SCOPED_TRACE(left);
        const auto wrong = CatchTerminal([&] { pin->Verify("99999999"); });
        EXPECT_EQ(wrong.code, ErrorCode::PinVerificationFailed);
        EXPECT_EQ(wrong.details, ToString(static_cast<std::uint8_t>(left), Encoding::Hex));
        EXPECT_EQ(pin->GetRemTries(), left);
    }

    // Blocked: even the right PIN is refused, with the card's own status word.
    const auto blocked = CatchTerminal([&] { pin->Verify(TypeParam::PinValue(0x03)); });
    // Once blocked, the error is no longer PinVerificationFailed but InvalidResponse with the raw
    // status word.
    EXPECT_EQ(blocked.code, ErrorCode::InvalidResponse);
    EXPECT_EQ(blocked.message, "6983");
    EXPECT_EQ(pin->GetRemTries(), 0);

    // ReadFromCard builds a new object and replaces the cached one, so the plain Get that follows
    // returns the reread object.
    const auto reread = this->card->template Get<Pin>("03", ReadBehaviour::ReadFromCard);
    EXPECT_NE(reread, pin);
    EXPECT_EQ(reread->GetRemTries(), 0);
    EXPECT_EQ(this->card->template Get<Pin>("03"), reread);
}

TYPED_TEST(VcardPins, ChangedPinReplacesTheOldOne)
{
    const auto pin = this->card->template Get<Pin>("01");
    const std::string old = TypeParam::PinValue(0x01);
    const std::uint8_t maxTries = pin->GetMaxTries();

    // A wrong current PIN stops at the VERIFY and costs a try.
    this->handler->Clear();
    // Change checks the current PIN first. A wrong one throws there, so no command with
    // instruction 0x24 is logged.
    const auto wrong = CatchTerminal([&] { pin->Change("99999999", "87654321"); });
    EXPECT_EQ(wrong.code, ErrorCode::PinVerificationFailed);
    EXPECT_EQ(wrong.details, ToString(static_cast<std::uint8_t>(maxTries - 1), Encoding::Hex));
    EXPECT_TRUE(WithIns(this->handler->log, 0x24).empty());

    pin->Change(old, "87654321");
    EXPECT_EQ(pin->GetRemTries(), maxTries);
    // The card-side value shows the change reached the card, not just the object.
    const auto stored = this->handler->Card().Snapshot().pins.at(0x01).value;
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "87654321");

    pin->Verify("87654321");
    const auto oldRefused = CatchTerminal([&] { pin->Verify(old); });
    EXPECT_EQ(oldRefused.code, ErrorCode::PinVerificationFailed);

    // Too short for the card's length rule: refused without costing a try.
    const auto shortPin = CatchTerminal([&] { pin->Change("87654321", "12"); });
    // The card itself refuses the short value, and its status word becomes the message.
    EXPECT_EQ(shortPin.code, ErrorCode::InvalidResponse);
    EXPECT_EQ(shortPin.message, "6A80");

    // An empty new PIN is stopped before any command, with InvalidArgument.
    const auto empty = CatchTerminal([&] { pin->Change("87654321", ""); });
    EXPECT_EQ(empty.code, ErrorCode::InvalidArgument);
    EXPECT_EQ(empty.message, "Passed pin empty!");
}

// ---------------------------------------------------------------- first generation: RSA

TEST_F(VcardGen1, RsaSignaturesVerifyAgainstTheCardCertificates)
{
    // Key 01 (identification) is guarded by PIN 02, key 02 (signature) by PIN 01.
    const struct {
        const char* key;
        const char* pin;
        const char* certificate;
    } cases[] = {{"01", "02", "C000C001"}, {"02", "01", "C000C002"}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto key = card->Get<PrivateKey>(c.key);
        const Certificate certificate(card->Get<FileCertificate>(c.certificate)->GetCertificateData());
        ASSERT_EQ(certificate.GetKeyType(), Certificate::KeyTypeRsa);
        ASSERT_EQ(certificate.GetKeyBits(), 2048);
        const auto hash = Sha("Kestrona signs " + std::string(c.key), EVP_sha256());

        // Without its PIN, Authenticate passes the card's status word through as an
        // InvalidResponse.
        const auto refused = CatchTerminal([&] { key->Authenticate(DigestInfoSha256(hash)); });
        EXPECT_EQ(refused.code, ErrorCode::InvalidResponse);
        EXPECT_EQ(refused.message, "6982");

        // ToByte turns the PIN name into its reference, e.g. "02" becomes 2, which selects that
        // PIN's value from the image.
        card->Get<Pin>(c.pin)->Verify(PinValue(static_cast<std::uint8_t>(ToByte(std::string(c.pin)))));
        const auto signature = key->Authenticate(DigestInfoSha256(hash));
        // A 2048-bit RSA signature is 2048 / 8 = 256 bytes.
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_TRUE(RsaVerifies(certificate.GetRsaKey().get(), hash, signature));
        // The same signature must fail for another hash, so the check cannot pass trivially.
        EXPECT_FALSE(RsaVerifies(certificate.GetRsaKey().get(), Sha("other", EVP_sha256()), signature));
    }
}

TEST_F(VcardGen1, RsaDecryptChainsTheLongDecipher)
{
    const auto key = card->Get<PrivateKey>("01");
    const Certificate certificate(card->Get<FileCertificate>("C000C001")->GetCertificateData());
    const bytes secret{'s', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y', 0x00, 0x01, 0xFF};
    const auto cryptogram = RsaEncrypt(certificate.GetRsaKey().get(), secret);
    ASSERT_EQ(cryptogram.size(), 256u);

    // Without its PIN the card refuses; Decrypt reports its own failure.
    const auto refused = CatchTerminal([&] { key->Decrypt(cryptogram); });
    // Unlike Authenticate, Decrypt hides the status word behind its own InternalError.
    EXPECT_EQ(refused.code, ErrorCode::InternalError);
    EXPECT_EQ(refused.message, "Unable to decrypt provided data.");

    card->Get<Pin>("02")->Verify(PinValue(0x02));
    handler->Clear();
    EXPECT_EQ(key->Decrypt(cryptogram), secret);

    // MSE, then 81 || cryptogram (257 bytes) as two chained pieces.
    EXPECT_EQ(handler->ApduCount(), 3u);
    const auto pieces = WithIns(handler->log, 0x2A);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].cla, 0x10);
    // The first piece is 0x81 followed by 254 cryptogram bytes; the last 2 bytes go in the piece
    // without the chaining bit.
    EXPECT_EQ(pieces[0].length, 255u);
    EXPECT_EQ(pieces[0].data.front(), 0x81);
    EXPECT_EQ(pieces[1].cla, 0x00);
    EXPECT_EQ(pieces[1].length, 2u);
    for (const auto& piece : pieces) {
        EXPECT_EQ(piece.p1, 0x80);
        EXPECT_EQ(piece.p2, 0x86);
    }
    // Dropping the leading 0x81 and joining both pieces must rebuild the cryptogram byte for byte.
    bytes rejoined(pieces[0].data.begin() + 1, pieces[0].data.end());
    rejoined.insert(rejoined.end(), pieces[1].data.begin(), pieces[1].data.end());
    EXPECT_EQ(rejoined, cryptogram);
}

// Returns the named BIGNUM parameter as big-endian bytes, or an empty vector if the key lacks it;
// BN_clear_free wipes the number before freeing it.
bytes Parameter(EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        return {};
    bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, out.data());
    BN_clear_free(number);
    return out;
}

// The five parts of a 2048-bit key make a PUT DATA longer than one command:
// it goes chained, and the card builds a key that signs as OpenSSL expects.
TEST_F(VcardGen1, ImportedRsaKeyCrossesTheChainIntact)
{
    KeyPtr fresh(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)), EVP_PKEY_free);
    ASSERT_TRUE(fresh);
    const auto stored = card->Get<PrivateKey>("01");
    // A new PrivateKey object for reference 01 takes the stored access rules and key size, and the
    // five private parts are then set from the fresh key.
    auto key = std::make_shared<PrivateKey>(*card, "01", stored->GetAccessRules(), stored->GetKeySize(), 0, 0xFF00,
                                            0xFF00);
    key->SetP(Parameter(fresh.get(), OSSL_PKEY_PARAM_RSA_FACTOR1));
    key->SetQ(Parameter(fresh.get(), OSSL_PKEY_PARAM_RSA_FACTOR2));
    key->SetDP(Parameter(fresh.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1));
    key->SetDQ(Parameter(fresh.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2));
    key->SetQInv(Parameter(fresh.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1));

    handler->Clear();
    card->Update(key);
    const auto puts = WithIns(handler->log, 0xDB);
    // About 660 bytes: two full pieces with the chaining bit, then the last.
    ASSERT_EQ(puts.size(), 3u);
    for (std::size_t i = 0; i + 1 < puts.size(); ++i) {
        EXPECT_EQ(puts[i].cla, 0x10);
        EXPECT_EQ(puts[i].length, 255u);
    }
    EXPECT_EQ(puts.back().cla, 0x00);
    EXPECT_GT(puts.back().length, 0u);

    card->Get<Pin>("02")->Verify(PinValue(0x02));
    const auto hash = Sha("signed by the imported key", EVP_sha256());
    const auto signature = card->Get<PrivateKey>("01")->Authenticate(DigestInfoSha256(hash));
    // The signature verifies under the fresh key, which shows the card now signs with the imported
    // key.
    EXPECT_TRUE(RsaVerifies(fresh.get(), hash, signature));
}

// ---------------------------------------------------------------- second generation: EC

TEST_F(VcardGen2, EcdsaSignaturesVerifyAgainstTheCardCertificates)
{
    // Key 01 (P-256) under PIN 01; keys 02 (P-256) and 03 (P-384) under PIN 02.
    const auto signatureKey = card->Get<PrivateKey>("01");
    const auto hash256 = Sha("Kestrona signs with P-256", EVP_sha256());
    // Before any PIN is verified, the card refuses key 01 and its status word surfaces.
    const auto refused = CatchTerminal([&] { signatureKey->ComputeDigitalSignature(hash256); });
    EXPECT_EQ(refused.code, ErrorCode::InvalidResponse);
    EXPECT_EQ(refused.message, "6982");

    card->Get<Pin>("01")->Verify(PinValue(0x01));
    card->Get<Pin>("02")->Verify(PinValue(0x02));

    const Certificate signatureCertificate(card->Get<FileCertificate>("C000C001")->GetCertificateData());
    EXPECT_EQ(signatureCertificate.GetECName(), "prime256v1");
    handler->Clear();
    const auto signature = signatureKey->ComputeDigitalSignature(hash256);
    // A P-256 signature is r || s, two 32-byte halves, so 64 bytes.
    EXPECT_EQ(signature.size(), 64u);
    EXPECT_TRUE(EcdsaVerifies(signatureCertificate.GetEcKey().get(), hash256, signature));
    ASSERT_EQ(WithIns(handler->log, 0x22).size(), 1u);
    // The exact MSE data sent for this key is pinned; its last byte matches key reference 01, as
    // it matches 03 for the P-384 key below.
    EXPECT_EQ(WithIns(handler->log, 0x22)[0].data, (bytes{0x80, 0x04, 0xFF, 0x14, 0x08, 0x00, 0x84, 0x01, 0x01}));

    const Certificate identification(card->Get<FileCertificate>("C000C002")->GetCertificateData());
    const auto authentication = card->Get<PrivateKey>("02")->ClientServerAuthenticate(hash256);
    // Key 02's authentication answer must verify under the certificate in C000C002.
    EXPECT_TRUE(EcdsaVerifies(identification.GetEcKey().get(), hash256, authentication));

    const Certificate additional(card->Get<FileCertificate>("C000C003")->GetCertificateData());
    EXPECT_EQ(additional.GetECName(), "secp384r1");
    EXPECT_EQ(additional.GetKeyBits(), 384);
    const auto hash384 = Sha("Kestrona signs with P-384", EVP_sha384());
    handler->Clear();
    const auto signature384 = card->Get<PrivateKey>("03")->ComputeDigitalSignature(hash384);
    // A P-384 signature is two 48-byte halves, so 96 bytes.
    EXPECT_EQ(signature384.size(), 96u);
    EXPECT_TRUE(EcdsaVerifies(additional.GetEcKey().get(), hash384, signature384));
    EXPECT_FALSE(EcdsaVerifies(additional.GetEcKey().get(), Sha("other", EVP_sha384()), signature384));
    ASSERT_EQ(WithIns(handler->log, 0x22).size(), 1u);
    EXPECT_EQ(WithIns(handler->log, 0x22)[0].data, (bytes{0x80, 0x04, 0xFF, 0x15, 0x08, 0x00, 0x84, 0x01, 0x03}));

    // A hash of another length never reaches the card.
    handler->Clear();
    // A 20-byte hash fits neither curve size here, so it is refused locally and no command is
    // sent.
    const auto badHash = CatchTerminal([&] { signatureKey->ComputeDigitalSignature(bytes(20, 0x11)); });
    EXPECT_EQ(badHash.message, "Unable to compute digital signature, invalid hash size.");
    EXPECT_EQ(handler->ApduCount(), 0u);
}

TEST_F(VcardGen2, SharedSecretMatchesOpenSslDerivation)
{
    const Certificate certificate(card->Get<FileCertificate>("C000C003")->GetCertificateData());
    // The certificate must allow key agreement for the ECDH check to make sense.
    ASSERT_TRUE(certificate.IsAllowAgreement());
    KeyPtr peer(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"), EVP_PKEY_free);
    ASSERT_TRUE(peer);
    const auto point = EncodedPoint(peer.get());
    ASSERT_EQ(point.size(), 97u);
    const auto key = card->Get<PrivateKey>("03");

    // Without the PIN, GenerateSharedSecret reports its own InternalError message rather than a
    // status word.
    const auto refused = CatchTerminal([&] { key->GenerateSharedSecret(point); });
    EXPECT_EQ(refused.code, ErrorCode::InternalError);
    EXPECT_EQ(refused.message, "Unable to generate shared secret (key decipherment) using provided public key.");

    card->Get<Pin>("02")->Verify(PinValue(0x02));
    const auto secret = key->GenerateSharedSecret(point);
    // The ECDH secret is the x-coordinate, 48 bytes on P-384.
    EXPECT_EQ(secret.size(), 48u);
    // ECDH is symmetric, so the peer's private key with the certificate's public key must give the
    // same secret as the card.
    EXPECT_EQ(secret, Derive(peer.get(), certificate.GetEcKey().get()));
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
