/*
 * Tests the virtual smart card emulator end to end by sending hex-encoded APDUs through Tx, TxData
 * and Exchange, then checking status words and answer bytes. A test CA and two card images are
 * built once for the suite, and each test builds its own VirtualCard from them. Signatures, RSA
 * cryptograms and ECDH secrets are checked against OpenSSL, using public keys that ReadWholeFile
 * and CertificateKeyOf pull from certificate files on the card. Other tests cover PIN try
 * counters, command chaining and GET RESPONSE, file selection and creation, GET/PUT DATA objects,
 * applet status, reset and power-off, and the text form of images.
 */
#include "tests/vcard/CardCrypto.h"
#include "tests/vcard/CardExchange.h"
#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/VirtualCard.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

using namespace Dov::Ziruvorozo::Terminal::Vcard;
using namespace Dov::Ziruvorozo::Terminal::Vcard::Testing;

namespace {

// Copies the characters as raw bytes with no terminator, so it also serves for plain message data.
Bytes Pin(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Hashes with SHA-256 by default or SHA-384 when asked; the buffer is sized 32 or 48 bytes to
// match the chosen digest.
Bytes Sha(const Bytes& data, bool sha384 = false)
{
    Bytes out(sha384 ? 48 : 32);
    if (sha384)
        SHA384(data.data(), data.size(), out.data());
    else
        SHA256(data.data(), data.size(), out.data());
    return out;
}

// The whole content of a transparent file, read with READ BINARY chunks.
Bytes ReadWholeFile(VirtualCard& card, const std::string& path)
{
    // Selects the MF by its identifier with P2 0C, so no FCP is returned. Then it selects the path
    // relative to it with P1 09, which is relative to the current folder.
    EXPECT_EQ(Tx(card, "00A4000C023F00").sw, 0x9000);
    EXPECT_EQ(TxData(card, "00A4090C", BytesOfHex(path)).sw, 0x9000);
    Bytes content;
    // Each pass reads up to 0xFF bytes at the current offset, with the offset sent big-endian in
    // P1-P2. The data of the last answer is kept before stopping on the first status other than
    // 0x9000. For example, a 260-byte file gives 255 bytes with 0x9000, then 5 bytes with 0x6282.
    // A file that ends exactly on a chunk boundary instead ends with an empty 0x6B00 answer.
    for (;;) {
        std::size_t off = content.size();
        auto a = Tx(card, "00B0" + HexOf({static_cast<std::uint8_t>(off >> 8), static_cast<std::uint8_t>(off)}) + "FF");
        content.insert(content.end(), a.data.begin(), a.data.end());
        if (a.sw != 0x9000)
            break;
    }
    return content;
}

// The file holds a 0x03 byte, a length read by ReadLength, then a DER certificate. d2i_X509 parses
// only that many bytes. X509_get_pubkey hands back its own reference, which KeyHandle releases
// with EVP_PKEY_free after the certificate itself is freed.
KeyHandle CertificateKeyOf(VirtualCard& card, const std::string& path)
{
    auto content = ReadWholeFile(card, path);
    EXPECT_EQ(content[0], 0x03);
    std::size_t pos = 1;
    auto len = ReadLength(content, pos);
    const unsigned char* p = content.data() + pos;
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(*len)), X509_free);
    EXPECT_TRUE(cert);
    return KeyHandle(X509_get_pubkey(cert.get()), EVP_PKEY_free);
}

// The card answers ECDSA as r followed by s in equal halves: 64 bytes for P-256 and 96 for P-384.
// OpenSSL verifies the DER form, so the halves are rebuilt into an ECDSA_SIG and encoded. The hash
// is verified as given, without hashing it again. A failed init counts as a failed check.
bool VerifyEcdsa(const KeyHandle& key, const Bytes& hash, const Bytes& rs)
{
    std::size_t half = rs.size() / 2;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both BIGNUMs, so ECDSA_SIG_free below releases them as well.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(rs.data() + half, static_cast<int>(half), nullptr));
    unsigned char* der = nullptr;
    int derLen = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    int ok = EVP_PKEY_verify_init(ctx.get()) == 1
        ? EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLen), hash.data(), hash.size())
        : 0;
    OPENSSL_free(der);
    return ok == 1;
}

class VirtualCardTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. The CA is made first because both images are built from it,
    // and TearDownTestSuite deletes in reverse order.
    static void SetUpTestSuite()
    {
        ca_ = new TestCa(MakeTestCa());
        gen1_ = new CardImage(MakeGen1Image(*ca_));
        gen2_ = new CardImage(MakeGen2Image(*ca_));
    }
    static void TearDownTestSuite()
    {
        delete gen2_;
        delete gen1_;
        delete ca_;
    }

    static TestCa* ca_;
    static CardImage* gen1_;
    static CardImage* gen2_;
};

TestCa* VirtualCardTest::ca_ = nullptr;
CardImage* VirtualCardTest::gen1_ = nullptr;
CardImage* VirtualCardTest::gen2_ = nullptr;

// The DER DigestInfo header for SHA-256. Adding a 32-byte hash gives 19 + 32 = 51 bytes, the input
// size the gen1 tests below send.
const Bytes kSha256DigestInfoPrefix = BytesOfHex("3031300D060960864801650304020105000420");

// ---------------------------------------------------------------- keys

TEST_F(VirtualCardTest, Gen1SignatureKeySignsWhatOpenSslVerifies)
{
    VirtualCard card(*gen1_);
    Bytes message = Pin("to be signed");
    Bytes digestInfo = kSha256DigestInfoPrefix;
    auto hash = Sha(message);
    digestInfo.insert(digestInfo.end(), hash.begin(), hash.end());

    // PIN 01 must be verified before key 02 can be used, as the table test further down checks.
    ASSERT_EQ(TxData(card, "00200001", Pin("123456")).sw, 0x9000);
    ASSERT_EQ(TxData(card, "002241A4", BytesOfHex("800102840102")).sw, 0x9000);
    // Exchange gathers the whole answer. A 256-byte result equals the size of a 2048-bit RSA
    // modulus.
    auto signature = Exchange(card, "00880000", digestInfo);
    ASSERT_EQ(signature.sw, 0x9000);
    ASSERT_EQ(signature.data.size(), 256u); // more than one answer: the card split it

    auto key = CertificateKeyOf(card, "C000C002");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // EVP_DigestVerify hashes the message with SHA-256 itself and checks PKCS#1 padding. It can
    // only pass if the card signed exactly the DigestInfo built above.
    ASSERT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(md.get(), signature.data.data(), signature.data.size(), message.data(), message.size()), 1);
}

TEST_F(VirtualCardTest, Gen1DecipherTakesChainedCryptogram)
{
    VirtualCard card(*gen1_);
    auto key = CertificateKeyOf(card, "C000C001");
    Bytes secret = Pin("session key bytes");
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    // len is the buffer size going in and the cryptogram size coming out. The buffer is never
    // resized, so it assumes the 256-byte key of the gen1 image.
    std::size_t len = 256;
    Bytes cryptogram(len);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), cryptogram.data(), &len, secret.data(), secret.size()), 1);

    // The card takes the cryptogram behind a one-byte prefix, which makes the body 1 + 256 = 257
    // bytes.
    Bytes body{0x81};
    body.insert(body.end(), cryptogram.begin(), cryptogram.end());
    ASSERT_EQ(TxData(card, "00200002", Pin("234567")).sw, 0x9000);
    ASSERT_EQ(TxData(card, "002241B8", BytesOfHex("80011A840101")).sw, 0x9000);
    auto plain = Exchange(card, "002A8086", body); // 257 bytes: two chained pieces
    EXPECT_EQ(plain.sw, 0x9000);
    EXPECT_EQ(plain.data, secret);

    // body[5] is byte 4 of the cryptogram, because body[0] is the prefix.
    body[5] ^= 0x01; // a damaged cryptogram is refused, not answered with noise
    EXPECT_EQ(Exchange(card, "002A8086", body).sw, 0x6A80);
}

TEST_F(VirtualCardTest, Gen2KeysSignAndDeriveAsOpenSslExpects)
{
    VirtualCard card(*gen2_);
    auto hash256 = Sha(Pin("data"));
    ASSERT_EQ(TxData(card, "00200001", Pin("123456")).sw, 0x9000);
    // The two literals join into one string. The split only sets apart the final key-reference
    // digit.
    ASSERT_EQ(TxData(card, "002241B6", BytesOfHex("8004FF14080084010" "1")).sw, 0x9000);
    auto sig = Exchange(card, "002A9E9A", hash256);
    ASSERT_EQ(sig.sw, 0x9000);
    ASSERT_EQ(sig.data.size(), 64u);
    // The 32-byte SHA-256 hash is signed as given. 64 bytes means two 32-byte halves, checked
    // against the certificate in C000C001.
    EXPECT_TRUE(VerifyEcdsa(CertificateKeyOf(card, "C000C001"), hash256, sig.data));

    auto hash384 = Sha(Pin("data"), true);
    ASSERT_EQ(TxData(card, "00200002", Pin("234567")).sw, 0x9000);
    ASSERT_EQ(TxData(card, "002241A4", BytesOfHex("8004FF25080084010" "3")).sw, 0x9000);
    // With PIN 02 verified, key 03 signs a 48-byte SHA-384 hash. The 96-byte answer splits into
    // two 48-byte halves.
    auto auth = Exchange(card, "00880000", hash384);
    ASSERT_EQ(auth.sw, 0x9000);
    ASSERT_EQ(auth.data.size(), 96u);
    auto cardKey = CertificateKeyOf(card, "C000C003");
    EXPECT_TRUE(VerifyEcdsa(cardKey, hash384, auth.data));

    // The same key 03 then derives a secret. The card gets the local P-384 public point, and the
    // test repeats the derivation locally against the point in the C000C003 certificate; both must
    // match byte for byte.
    auto peer = GenerateEc("P-384");
    auto peerPoint = EcParts(peer)->publicPoint;
    ASSERT_EQ(TxData(card, "002241B8", BytesOfHex("8004FF300400840103")).sw, 0x9000);
    auto secret = Exchange(card, "002A8086", peerPoint);
    ASSERT_EQ(secret.sw, 0x9000);
    EXPECT_EQ(secret.data, *EcdhDerive(peer, EcParts(cardKey)->publicPoint));
}

TEST_F(VirtualCardTest, KeyOperationsNeedTheGuardingPin)
{
    // Each row names the card, the PIN verified first (if any) and the expected status. 0x6982
    // means the security condition is not met, and only a row where the guarding PIN was verified
    // expects 0x9000.
    struct Case {
        const char* what;
        bool gen2;
        const char* verifyPin; // nullptr: none
        const char* pinValue;
        const char* mse;
        const char* operation;
        std::uint16_t sw;
    };
    const Case cases[] = {
        {"gen1 signature key without PIN", false, nullptr, "", "002241A4", "00880000", 0x6982},
        {"gen1 signature key after the identification PIN", false, "02", "234567", "002241A4", "00880000", 0x6982},
        {"gen1 identification key after the signature PIN", false, "01", "123456", "002241A4", "00880000", 0x6982},
        {"gen2 key 03 after the signature PIN", true, "01", "123456", "002241A4", "00880000", 0x6982},
        {"gen2 key 03 after the identification PIN", true, "02", "234567", "002241A4", "00880000", 0x9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh card per row, so a PIN verified in one row cannot unlock the next.
        VirtualCard card(c.gen2 ? *gen2_ : *gen1_);
        if (c.verifyPin != nullptr) {
            ASSERT_EQ(TxData(card, std::string("002000") + c.verifyPin, Pin(c.pinValue)).sw, 0x9000);
        }
        std::string mse;
        // For gen1 the key reference comes from the row text. A row naming the "identification
        // key" ends in 01, any other ends in 02. For example, the third row sends 800102840101
        // after verifying PIN 01.
        if (c.gen2)
            mse = "8004FF240800840103";
        else
            mse = std::string("8001028401") + (std::string(c.what).find("identification key") != std::string::npos ? "01" : "02");
        ASSERT_EQ(TxData(card, c.mse, BytesOfHex(mse)).sw, 0x9000);
        // Gen1 gets 51 bytes, the size of a SHA-256 DigestInfo. Gen2 gets a 32-byte SHA-256 hash.
        EXPECT_EQ(TxData(card, c.operation, c.gen2 ? Sha(Pin("x")) : Bytes(51, 0x11)).sw, c.sw);
    }
}

TEST_F(VirtualCardTest, KeyOperationsNeedAMatchingEnvironment)
{
    VirtualCard card(*gen1_);
    // With PIN 01 already verified, the statuses below come from the environment checks rather
    // than the 0x6982 seen without a PIN.
    ASSERT_EQ(TxData(card, "00200001", Pin("123456")).sw, 0x9000);
    EXPECT_EQ(TxData(card, "00880000", Bytes(20, 1)).sw, 0x6985);                   // no environment
    EXPECT_EQ(TxData(card, "002241A4", BytesOfHex("800102840109")).sw, 0x6A88);     // no such key
    EXPECT_EQ(TxData(card, "002241B6", BytesOfHex("8004FF140800840102")).sw, 0x6A80); // EC algorithm, RSA key
    ASSERT_EQ(TxData(card, "002241B8", BytesOfHex("80011A840102")).sw, 0x9000);
    EXPECT_EQ(TxData(card, "00880000", Bytes(20, 1)).sw, 0x6985); // environment for deciphering only
}

// ---------------------------------------------------------------- PINs

TEST_F(VirtualCardTest, PinBlocksAfterTheLastWrongTry)
{
    VirtualCard card(*gen2_); // three tries
    // A VERIFY with empty data only asks how many tries are left and costs none: 0x63C3 means
    // three.
    EXPECT_EQ(Tx(card, "0020000100").sw, 0x63C3);
    EXPECT_EQ(TxData(card, "00200001", Pin("999999")).sw, 0x63C2);
    EXPECT_EQ(TxData(card, "00200001", Pin("999999")).sw, 0x63C1);
    EXPECT_EQ(TxData(card, "00200001", Pin("123456")).sw, 0x9000); // a right PIN restores the tries
    EXPECT_EQ(Tx(card, "0020000100").sw, 0x9000);                   // and is remembered
    // Three wrong tries count down to 0x63C0. After that, even the right PIN and the plain query
    // get 0x6983.
    for (std::uint16_t sw : {0x63C2, 0x63C1, 0x63C0})
        EXPECT_EQ(TxData(card, "00200001", Pin("999999")).sw, sw);
    EXPECT_EQ(TxData(card, "00200001", Pin("123456")).sw, 0x6983);
    EXPECT_EQ(Tx(card, "0020000100").sw, 0x6983);
    EXPECT_EQ(card.Snapshot().pins.at(0x01).remainingTries, 0);
    EXPECT_EQ(TxData(card, "00200002", Pin("234567")).sw, 0x9000); // other PINs are untouched
}

// Blocking a PIN whose third creation byte is 2 locks the applet, but only
// once it is personalised or activated.
TEST_F(VirtualCardTest, BlockedLockingPinLocksAnAppletInUse)
{
    // Each row copies the gen1 image, sets its applet status, uses up every try of one PIN, and
    // gives the applet status expected afterwards.
    const struct {
        std::uint8_t status;
        std::uint8_t reference;
        std::uint8_t statusAfter;
    } rows[] = {
        {4, 0x03, 5}, // administrator PIN: locks
        {3, 0x03, 5},
        {2, 0x03, 2}, // configured only: the applet is not in use yet
        {4, 0x01, 4}, // signature PIN: third byte 1, no lock
    };
    for (const auto& row : rows) {
        CardImage image = *gen1_;
        image.appletStatus = row.status;
        VirtualCard card(image);
        // The try count is taken from the image, so the loop spends exactly the tries the PIN had.
        const std::uint8_t tries = image.pins.at(row.reference).remainingTries;
        const std::string verify = "002000" + HexOf({row.reference});
        for (std::uint8_t i = 0; i < tries; ++i)
            ASSERT_EQ(TxData(card, verify, Pin("99999999")).sw & 0xFFF0, 0x63C0);
        EXPECT_EQ(card.Snapshot().pins.at(row.reference).remainingTries, 0);
        EXPECT_EQ(card.Snapshot().appletStatus, row.statusAfter) << int(row.status) << " " << int(row.reference);
    }
}

TEST_F(VirtualCardTest, PinLengthOutsideTheRuleCostsNoTry)
{
    VirtualCard card(*gen2_);
    // Nine characters and two characters are both refused, while the six- and seven-character PINs
    // used elsewhere pass. The 0x63C3 below shows neither refusal spent a try.
    EXPECT_EQ(TxData(card, "00200001", Pin("         ")).sw, 0x6A80);
    EXPECT_EQ(TxData(card, "00200001", Pin("12")).sw, 0x6A80);
    EXPECT_EQ(Tx(card, "0020000100").sw, 0x63C3);
    // Reference 09 has no PIN on this card, giving 0x6A88.
    EXPECT_EQ(TxData(card, "00200009", Pin("123456")).sw, 0x6A88);
}

TEST_F(VirtualCardTest, ChangeReferenceDataTakesOldAndNewPinTogether)
{
    VirtualCard card(*gen2_);
    // Old and new PIN are sent back to back. A wrong old PIN costs a try like a wrong VERIFY:
    // three tries drop to two.
    EXPECT_EQ(TxData(card, "00240002", Pin("999999" "111111")).sw, 0x63C2);
    // The right old PIN with a two-character new PIN is refused as a length error.
    EXPECT_EQ(TxData(card, "00240002", Pin("234567" "12")).sw, 0x6A80);
    EXPECT_EQ(TxData(card, "00240002", Pin("234567" "7654321")).sw, 0x9000);
    // A successful change leaves the PIN verified, and the right old PIN restored the try count to
    // three.
    EXPECT_EQ(Tx(card, "0020000200").sw, 0x9000);
    // Reset drops the verified state, so the values below are checked afresh: the old value now
    // costs a try, 0x63C2.
    card.Reset();
    EXPECT_EQ(TxData(card, "00200002", Pin("234567")).sw, 0x63C2);
    EXPECT_EQ(TxData(card, "00200002", Pin("7654321")).sw, 0x9000);
}

// ---------------------------------------------------------------- transport

TEST_F(VirtualCardTest, LongAnswersAreSplitWithGetResponse)
{
    VirtualCard card(*gen1_);
    // The RSA public key holds a 256-byte modulus: more than one answer.
    auto first = TxData(card, "00CB3FFF", BytesOfHex("4D087006BFA00103" "7F4980"));
    // A 0x61 high byte means more bytes are pending. The low byte gives their count.
    ASSERT_EQ(first.sw >> 8, 0x61);
    EXPECT_EQ(first.data.size(), 256u);
    // GET RESPONSE with Le set to that pending count fetches the remainder.
    auto rest = Tx(card, "00C00000" + HexOf({static_cast<std::uint8_t>(first.sw)}));
    EXPECT_EQ(rest.sw, 0x9000);
    EXPECT_EQ(rest.data.size(), static_cast<std::size_t>(first.sw & 0xFF));

    // Exchange runs the same GET RESPONSE steps itself, so its answer must equal the two pieces
    // joined.
    auto whole = Exchange(card, "00CB3FFF", BytesOfHex("4D087006BFA00103" "7F4980"));
    Bytes joined = first.data;
    joined.insert(joined.end(), rest.data.begin(), rest.data.end());
    EXPECT_EQ(whole.data, joined);
    auto tlvs = ParseTlvs(whole.data);
    ASSERT_TRUE(tlvs);
    EXPECT_EQ((*tlvs)[0].tag, 0x70u);

    // Once the remainder is fetched nothing stays pending, and another GET RESPONSE gets 0x6985.
    EXPECT_EQ(Tx(card, "00C0000010").sw, 0x6985); // nothing pending any more
    // A short Le splits even a short answer.
    auto head = Tx(card, "FFCA000004");
    EXPECT_EQ(head.data.size(), 4u);
    // Le 04 returns four UID bytes, and 0x6103 says three more are pending, so the gen1 UID is
    // seven bytes.
    EXPECT_EQ(head.sw, 0x6103);
}

TEST_F(VirtualCardTest, ChainedPiecesAreCollectedAndAcknowledged)
{
    VirtualCard card(*gen1_);
    ASSERT_EQ(Tx(card, "00A4000C023F00").sw, 0x9000);
    ASSERT_EQ(TxData(card, "00A4090C", BytesOfHex("CD00CD02")).sw, 0x9000);
    // UPDATE BINARY in three chained pieces; only the last one acts.
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    // CLA 10 marks a piece that is not the last. The card acknowledges it with 0x9000 but holds
    // the data.
    EXPECT_EQ(TxData(card, "10D60000", Bytes(data.begin(), data.begin() + 100)).sw, 0x9000);
    EXPECT_EQ(TxData(card, "10D60000", Bytes(data.begin() + 100, data.begin() + 200)).sw, 0x9000);
    EXPECT_EQ(card.Snapshot().FindFile("CD00CD02")->body[0], 0x02); // nothing written yet
    EXPECT_EQ(TxData(card, "00D60000", Bytes(data.begin() + 200, data.end()), false).sw, 0x9000);
    auto body = card.Snapshot().FindFile("CD00CD02")->body;
    // The final piece carries CLA 00. The three pieces are joined and written once at offset 0, so
    // all 300 bytes land in order.
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 300), data);

    // A piece of another command breaks the chain.
    EXPECT_EQ(TxData(card, "10D60000", Bytes(10, 1)).sw, 0x9000);
    // The final piece has a different P1-P2 from the pieces before it, so the card refuses it with
    // 0x6883.
    EXPECT_EQ(TxData(card, "00D60100", Bytes(10, 1)).sw, 0x6883);
    // A reset forgets a chain begun before it.
    EXPECT_EQ(TxData(card, "10D60000", Bytes(10, 7)).sw, 0x9000);
    card.Reset();
    // After reset the MF is current again, so the file is selected by its path from the MF with P1
    // 08.
    ASSERT_EQ(TxData(card, "00A4080C", BytesOfHex("CD00CD02")).sw, 0x9000);
    EXPECT_EQ(TxData(card, "00D60000", Bytes(2, 9)).sw, 0x9000);
    // Byte 2 still holds 2 from the 300-byte write. Had the pending 7s been kept, they would have
    // pushed the 9s along and left a 7 there.
    EXPECT_EQ(card.Snapshot().FindFile("CD00CD02")->body[2], 0x02);
}

TEST_F(VirtualCardTest, ResetForgetsSelectionEnvironmentAndPins)
{
    VirtualCard card(*gen1_);
    ASSERT_EQ(TxData(card, "00A4080C", BytesOfHex("D003")).sw, 0x9000);
    ASSERT_EQ(TxData(card, "00200001", Pin("123456")).sw, 0x9000);
    ASSERT_EQ(TxData(card, "002241A4", BytesOfHex("800102840102")).sw, 0x9000);
    // D003 is shorter than 0xFF bytes, so a full-length read ends early with 0x6282.
    EXPECT_EQ(Tx(card, "00B00000FF").sw, 0x6282);
    EXPECT_EQ(card.Reset(), BytesOfHex(kGen1EidAtr));
    EXPECT_EQ(Tx(card, "00B00000FF").sw, 0x6986);              // the MF is selected again
    EXPECT_EQ(TxData(card, "00880000", Bytes(51, 1)).sw, 0x6985); // no environment
    ASSERT_EQ(TxData(card, "002241A4", BytesOfHex("800102840102")).sw, 0x9000);
    EXPECT_EQ(TxData(card, "00880000", Bytes(51, 1)).sw, 0x6982); // PIN forgotten
    card.PowerOff();
    // After PowerOff every command, even the UID request, answers 0x6F00.
    EXPECT_EQ(Tx(card, "FFCA000000").sw, 0x6F00);
}

// ---------------------------------------------------------------- files

TEST_F(VirtualCardTest, SelectAnswersFcpAndReadsStopAtTheEnd)
{
    VirtualCard card(*gen1_);
    ASSERT_EQ(Tx(card, "00A4000C023F00").sw, 0x9000);
    // P2 04 asks for the FCP in the answer; P2 0C returns none.
    auto fcp = TxData(card, "00A40904", BytesOfHex("D003"));
    ASSERT_EQ(fcp.sw, 0x9000);
    // The size field 000C matches the 12-byte body found below. Reading 0xFF at offset 10 gives 2
    // bytes and 0x6282, and offset 12 is past the end, giving 0x6B00.
    EXPECT_EQ(fcp.data, BytesOfHex("6216" "8002000C" "820101" "8302D003" "A1098C077BFFFFFFFFA600"));
    EXPECT_EQ(TxData(card, "00A40904", BytesOfHex("CD00CD09")).sw, 0x6A82);
    EXPECT_EQ(TxData(card, "00A40904", BytesOfHex("CD00")).sw, 0x9000);
    EXPECT_EQ(TxData(card, "00A4090C", BytesOfHex("CD01")).sw, 0x9000); // relative to the current folder

    ASSERT_EQ(TxData(card, "00A4080C", BytesOfHex("D003")).sw, 0x9000);
    auto part = Tx(card, "00B0000AFF");
    EXPECT_EQ(part.sw, 0x6282);
    EXPECT_EQ(part.data.size(), 2u);
    EXPECT_EQ(Tx(card, "00B0000C02").sw, 0x6B00);
    EXPECT_EQ(Tx(card, "00B0000004").data, BytesOfHex("5A0A4352"));

    auto identity = ReadWholeFile(card, "CD00CD01");
    // 260 bytes takes two reads: 255, then 5.
    EXPECT_EQ(identity.size(), 260u);
    EXPECT_EQ(identity[0], 0x01);
    EXPECT_EQ(identity.back(), 0x00); // bodies are filled with zeros
}

TEST_F(VirtualCardTest, CreateUpdateAndDeleteFiles)
{
    VirtualCard card(MakeBlankImage());
    ASSERT_EQ(Tx(card, "00A4000C023F00").sw, 0x9000);
    ASSERT_EQ(TxData(card, "00E00000", BytesOfHex("620F" "820138" "8302CD00" "A1068C047AFFFFFF")).sw, 0x9000);
    // The folder just created is now current, so the MF is selected again before repeating the
    // same creation, which gets 0x6A89.
    ASSERT_EQ(Tx(card, "00A4000C023F00").sw, 0x9000); // a new folder becomes the current one
    ASSERT_EQ(TxData(card, "00E00000", BytesOfHex("620F" "820138" "8302CD00" "A1068C047AFFFFFF")).sw, 0x6A89);
    ASSERT_EQ(Tx(card, "00A4000C023F00").sw, 0x9000);
    ASSERT_EQ(TxData(card, "00A4090C", BytesOfHex("CD00")).sw, 0x9000);
    ASSERT_EQ(TxData(card, "00E00000", BytesOfHex("6213" "80020400" "8800" "820101" "8302CD02" "A1048C020102")).sw, 0x9000);
    auto snapshot = card.Snapshot();
    auto file = snapshot.FindFile("CD00CD02");
    ASSERT_NE(file, nullptr);
    // The size field 0400 in the creation data gives a 1024-byte body.
    EXPECT_EQ(file->body.size(), 0x400u);
    EXPECT_EQ(file->accessRules, BytesOfHex("0102"));

    ASSERT_EQ(TxData(card, "00A4080C", BytesOfHex("CD00CD02")).sw, 0x9000);
    // Offset 0x3FE plus 2 bytes ends exactly at 0x400. At 0x3FF the write would overrun by one
    // byte, giving 0x6A84.
    EXPECT_EQ(TxData(card, "00D603FE", Bytes{1, 2}).sw, 0x9000);
    EXPECT_EQ(TxData(card, "00D603FF", Bytes{1, 2}).sw, 0x6A84);
    EXPECT_EQ(Tx(card, "00B003FE02").data, (Bytes{1, 2}));

    ASSERT_EQ(TxData(card, "00A40804", BytesOfHex("D003")).sw, 0x9000);
    // DELETE FILE removes the current file, which the following select shows with 0x6A82.
    EXPECT_EQ(Tx(card, "00E4000000").sw, 0x9000);
    EXPECT_EQ(TxData(card, "00A4080C", BytesOfHex("D003")).sw, 0x6A82);
}

// ---------------------------------------------------------------- security data objects

TEST_F(VirtualCardTest, GetDataAnswersTheHeaderListsAsTheLibrarySendsThem)
{
    VirtualCard card(*gen1_);
    // Each GET DATA names one object and one of its templates inside a 4D header list. The answer
    // comes back wrapped in the same 70 and object tags.
    auto a0 = TxData(card, "00CB3FFF", BytesOfHex("4D087006BF810102A080"));
    ASSERT_EQ(a0.sw, 0x9000);
    auto tlv = ParseTlvs(a0.data);
    ASSERT_TRUE(tlv);
    EXPECT_EQ(a0.data, EncodeTlv(0x70, EncodeTlv(0xBF8101, EncodeTlv(0xA0, BytesOfHex("9A01069B01069C02FF009D02FF00"
                                                                                        "A10E8C0CF3A9A9BCA6A7F3FFFFB8AEAD"
                                                                                        "A509" "010101" "020102" "030101")))));
    // The second list declares 6 bytes for 7 that follow.
    auto lengths = TxData(card, "00CB3FFF", BytesOfHex("4D087006BF8101037F4180"));
    ASSERT_EQ(lengths.sw, 0x9000);
    EXPECT_EQ(lengths.data, BytesOfHex("700D" "BF810109" "7F4106" "800108" "810106"));

    auto key = TxData(card, "00CB3FFF", BytesOfHex("4D087006BF900202A080"));
    EXPECT_EQ(key.data, EncodeTlv(0x70, EncodeTlv(0xBF9002, EncodeTlv(0xA0, BytesOfHex("9E0101" "A1178C15FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD" "80020100")))));
    // The gen1 key object has no 7F48 template, so the card reports 0x6A88.
    EXPECT_EQ(TxData(card, "00CB3FFF", BytesOfHex("4D087006BF9002037F4880")).sw, 0x6A88);
    EXPECT_EQ(TxData(card, "00CB3FFF", BytesOfHex("4D087006BF920102A080")).sw, 0x6A88); // a gen2 class on gen1

    VirtualCard gen2(*gen2_);
    // Exchange is used because the EC public key answer is long. The four ParseTlvs calls unwrap
    // the 70 wrapper, the object, the template and then its parts.
    auto ec = Exchange(gen2, "00CB3FFF", BytesOfHex("4D087006BFA203037F4980"));
    ASSERT_EQ(ec.sw, 0x9000);
    auto top = ParseTlvs(ec.data);
    auto obj = ParseTlvs((*top)[0].value);
    auto tmpl = ParseTlvs((*obj)[0].value);
    auto parts = ParseTlvs((*tmpl)[0].value);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 7u);
    // 97 bytes is one leading byte plus two 48-byte coordinates.
    EXPECT_EQ(FindTlv(*parts, 0x86)->value.size(), 97u); // P-384 point
}

TEST_F(VirtualCardTest, PutDataCreatesAndUpdatesObjects)
{
    VirtualCard card(MakeBlankImage());
    // The PIN worked example: create, then set the lengths and a value.
    ASSERT_EQ(TxData(card, "00DB3FFF",
                     BytesOfHex("7025BF810121A01F9A01039B01039C02FF009D02FF00A1048C021234A509010101020102030101"))
                  .sw,
              0x9000);
    // Once this object exists, the VERIFY below with 123456 succeeds against it.
    ASSERT_EQ(TxData(card, "00DB3FFF", BytesOfHex("7015BF8101117F410E800108810106820631323334353" "6")).sw, 0x9000);
    EXPECT_EQ(TxData(card, "00CB3FFF", BytesOfHex("4D087006BF8101037F4180")).data,
              BytesOfHex("700D" "BF810109" "7F4106" "800108" "810106"));
    EXPECT_EQ(TxData(card, "00200001", Pin("123456")).sw, 0x9000);
    EXPECT_EQ(TxData(card, "00DB3FFF", BytesOfHex("700ABF8109067F4103800108")).sw, 0x6A88); // update of nothing

    // A Diffie-Hellman object: its first header list declares 7 bytes for 6.
    ASSERT_EQ(TxData(card, "00DB3FFF", BytesOfHex("700FBFA1010BA009A1078C05AABBCCDDEE")).sw, 0x9000);
    ASSERT_EQ(TxData(card, "00DB3FFF", BytesOfHex("700EBFA1010AA308970201029802030" "4")).sw, 0x9000);
    ASSERT_EQ(TxData(card, "00DB3FFF", BytesOfHex("700ABFA10106A30499020506")).sw, 0x9000);
    // Each header list returns only the tag it asks for, with the value stored by the PUT DATA
    // commands above.
    EXPECT_EQ(TxData(card, "00CB3FFF", BytesOfHex("4D097007BFA10102A080")).data,
              BytesOfHex("700FBFA1010BA009A1078C05AABBCCDDEE"));
    EXPECT_EQ(TxData(card, "00CB3FFF", BytesOfHex("4D0A7008BFA10104A3029800")).data, BytesOfHex("700ABFA10106A30498020304"));
    EXPECT_EQ(TxData(card, "00CB3FFF", BytesOfHex("4D0A7008BFA10104A3029900")).data, BytesOfHex("700ABFA10106A30499020506"));

    // A private key loaded from its CRT components works after its PIN.
    auto rsa = GenerateRsa(1024);
    // Returns the named CRT parameter as big-endian bytes. BN_num_bytes drops leading zeros, so a
    // value can be shorter than half the modulus.
    auto getBn = [&](const char* name) {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(rsa.get(), name, &bn);
        Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, out.data());
        BN_free(bn);
        return out;
    };
    // The key object is created first; the components are then loaded into it.
    ASSERT_EQ(TxData(card, "00DB3FFF", BytesOfHex("7011BF90020DA00B9E0101A1028C0080020080")).sw, 0x9000);
    Bytes components;
    AppendTlv(components, 0x92, getBn("rsa-factor1"));
    AppendTlv(components, 0x93, getBn("rsa-factor2"));
    AppendTlv(components, 0x94, getBn("rsa-coefficient1"));
    AppendTlv(components, 0x95, getBn("rsa-exponent1"));
    AppendTlv(components, 0x96, getBn("rsa-exponent2"));
    // Five values of about 64 bytes each, plus headers, exceed one short command, so Exchange
    // sends the body in chained pieces.
    auto put = Exchange(card, "00DB3FFF", EncodeTlv(0x70, EncodeTlv(0xBF9002, EncodeTlv(0x7F48, components))));
    ASSERT_EQ(put.sw, 0x9000);
    card.Reset();
    ASSERT_EQ(TxData(card, "002241A4", BytesOfHex("800102840102")).sw, 0x9000);
    // 35 filler bytes stand in for a DigestInfo. The card pads whatever it is given.
    Bytes digestInfo(35, 0x5A);
    EXPECT_EQ(TxData(card, "00880000", digestInfo).sw, 0x6982); // key 02 is guarded by PIN 01
    card.Reset();
    ASSERT_EQ(TxData(card, "00200001", Pin("123456")).sw, 0x9000);
    ASSERT_EQ(TxData(card, "002241A4", BytesOfHex("800102840102")).sw, 0x9000);
    auto signature = TxData(card, "00880000", digestInfo);
    ASSERT_EQ(signature.sw, 0x9000);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(rsa.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    Bytes recovered(128);
    std::size_t len = recovered.size();
    // verify_recover removes the PKCS#1 type 1 padding and returns what was signed, which must
    // equal the 35 bytes sent.
    ASSERT_EQ(EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &len, signature.data.data(), signature.data.size()), 1);
    recovered.resize(len);
    EXPECT_EQ(recovered, digestInfo);
    // Templates other than the content template are refused for a PIN.
    EXPECT_EQ(TxData(card, "00DB3FFF", BytesOfHex("700ABF8101069A01039B0103")).sw, 0x6A80);
}

// ---------------------------------------------------------------- applet and image

TEST_F(VirtualCardTest, AppletStatusVersionAndUid)
{
    VirtualCard card(*gen1_);
    // The gen1 image starts with applet status 4. Status 2 can be set, and 6 is refused with
    // 0x6A80.
    EXPECT_EQ(Tx(card, "8081000001").data, Bytes{4});
    EXPECT_EQ(TxData(card, "80800000", Bytes{2}).sw, 0x9000);
    EXPECT_EQ(Tx(card, "8081000001").data, Bytes{2});
    EXPECT_EQ(TxData(card, "80800000", Bytes{6}).sw, 0x6A80);
    EXPECT_EQ(Tx(card, "8026000000").data, BytesOfHex("04" "0003" "0002" "0000" "0007" "494153"));
    EXPECT_EQ(Tx(card, "FFCA000000").data, gen1_->uid);
    // An unknown instruction gets 0x6D00 and an unknown class 0x6E00.
    EXPECT_EQ(Tx(card, "00AA000000").sw, 0x6D00);
    EXPECT_EQ(Tx(card, "C0A4000000").sw, 0x6E00);
}

TEST_F(VirtualCardTest, ImagesSurviveTheTextFormat)
{
    for (const auto* image : {gen1_, gen2_}) {
        // Serializing, parsing and serializing again must give identical text. A card built from
        // the parsed image must keep the ATR and the length of C000C001.
        auto text = SerializeCardImage(*image);
        auto back = ParseCardImage(text);
        EXPECT_EQ(SerializeCardImage(back), text);
        VirtualCard card(back);
        EXPECT_EQ(card.Atr(), image->atr);
        EXPECT_EQ(ReadWholeFile(card, "C000C001").size(), image->FindFile("C000C001")->body.size());
    }
    EXPECT_EQ(gen2_->atr, BytesOfHex("3BDF18FF81B1FE451FC39E444F56654944322E302D53534344C2"));
    // Both texts are refused with std::runtime_error rather than giving a partial image.
    EXPECT_THROW(ParseCardImage("{\"atr\": \"3B\", \"files\": [{\"path\": \"CD00CD01\"}]}"), std::runtime_error);
    EXPECT_THROW(ParseCardImage("{\"uid\": \"01\"}"), std::runtime_error);
}

} // namespace
