/*
 * Checks the static CryptoHelper routines against fixed byte strings, published test vectors and
 * results computed directly with OpenSSL EVP calls. Padding tests round-trip each case through
 * PadData and UnPadData. MAC tests compare the helper with published examples and with an in-file
 * recomputation of MAC algorithm 3 built from DES primitives. Refusal tests check the error code
 * and message, and that the inputs are left as they were or changed only as far as stated. The RSA
 * tests share one key generated once per suite, encode it to DER in several forms and compare what
 * is extracted with the key's own parameters.
 */
#include "Terminal/Crypto/CryptoHelper.h"

#include "CryptoTestUtil.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <set>
#include <stdexcept>

using namespace Dov::Ziruvorozo::Terminal;
using namespace CryptoTest;

namespace {

// Encrypts with padding turned off, so callers pass whole blocks, and trims the result to the
// length EncryptUpdate reports. An empty IV is passed as null, which the ECB callers rely on.
// EXPECT_EQ records a failure but still returns whatever was written.
bytes Evp(const EVP_CIPHER* cipher, const bytes& key, const bytes& iv, const bytes& data)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // The 16 spare bytes give EncryptUpdate the room it may need, up to the input length plus one
    // block less one byte.
    bytes out(data.size() + 16);
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bytes Concat(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Applies padding method 2 to whole DES blocks: one 0x80 byte, then zeros. For example, 7 bytes
// become 8, while 8 bytes become 16 because the marker always adds at least one byte.
bytes PadM2(bytes data)
{
    data.push_back(0x80);
    while (data.size() % 8 != 0) {
        data.push_back(0);
    }
    return data;
}

// MAC algorithm 3 computed apart from the code under test: single-DES CBC (as
// three-key TDEA with K1 K1 K1) over all blocks but the last, then two-key TDEA
// (K1 K2) over the last block XOR the chain.
bytes IndependentMac3(const bytes& data, const bytes& key, const bytes& iv)
{
    const bytes padded = PadM2(data);
    // The key must hold at least 8 bytes. Repeating K1 three times makes EDE3's
    // encrypt-decrypt-encrypt collapse to single DES under K1.
    const bytes k1(key.begin(), key.begin() + 8);
    const bytes k111 = Concat(Concat(k1, k1), k1);
    bytes chain = iv;
    // With one padded block (data of up to 7 bytes) there is no CBC stage and the chain stays the
    // IV. For 9 bytes of data, the 16 padded bytes give one head block whose ciphertext becomes
    // the chain.
    if (padded.size() > 8) {
        const bytes head(padded.begin(), padded.end() - 8);
        const bytes cbc = Evp(EVP_des_ede3_cbc(), k111, iv, head);
        chain.assign(cbc.end() - 8, cbc.end());
    }
    // The chain is indexed as 8 bytes, so the IV passed in must be exactly one DES block.
    for (std::size_t i = 0; i < 8; ++i) {
        chain[i] ^= padded[padded.size() - 8 + i];
    }
    // The full 16-byte key with two-key EDE in ECB mode performs the final K1-K2-K1 step on that
    // single block.
    return Evp(EVP_des_ede_ecb(), key, bytes(), chain);
}

} // namespace

TEST(CryptoHelper, PadData)
{
    struct Row {
        PaddingType type;
        std::uint64_t block;
        std::size_t length;
        const char* tail; // expected bytes after the data
    };
    // Each row pads a run of 0x5A bytes and expects exactly the tail after it, then unpads back to
    // the run. A length already on a block boundary gets a whole extra block in both schemes, e.g.
    // PKCS#7 at 16 appends sixteen bytes of value 0x10.
    const Row rows[] = {
        {PaddingType::Iso9797M2, 8, 8, "8000000000000000"},
        {PaddingType::Iso9797M2, 8, 7, "80"},
        {PaddingType::Iso9797M2, 8, 0, "8000000000000000"},
        {PaddingType::Iso9797M2, 16, 13, "800000"},
        {PaddingType::Pkcs7, 16, 16, "10101010101010101010101010101010"},
        {PaddingType::Pkcs7, 16, 15, "01"},
        {PaddingType::Pkcs7, 8, 0, "0808080808080808"},
        {PaddingType::Pkcs7, 32, 30, "0202"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tail);
        bytes data(row.length, 0x5A);
        CryptoHelper::PadData(data, row.type, row.block);
        EXPECT_EQ(data, Concat(bytes(row.length, 0x5A), Hex(row.tail)));
        CryptoHelper::UnPadData(data, row.type);
        EXPECT_EQ(data, bytes(row.length, 0x5A));
    }
}

TEST(CryptoHelper, UnPadData)
{
    struct Row {
        PaddingType type;
        const char* in;
        const char* out;
    };
    // Method 2 unpadding strips zeros back to the last 0x80 only, so an 0x80 inside the data
    // survives in the second row. The PKCS#7 rows show a final zero byte removing nothing and an
    // empty input staying empty.
    const Row rows[] = {
        {PaddingType::Iso9797M2, "11228000", "1122"},
        {PaddingType::Iso9797M2, "118022800000", "118022"},
        {PaddingType::Iso9797M2, "80", ""},
        {PaddingType::Pkcs7, "AABB030303", "AABB"},
        {PaddingType::Pkcs7, "AABB00", "AABB00"},
        {PaddingType::Pkcs7, "0202", ""},
        {PaddingType::Pkcs7, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        bytes data = Hex(row.in);
        CryptoHelper::UnPadData(data, row.type);
        EXPECT_EQ(HexOf(data), row.out);
    }
}

TEST(CryptoHelper, PaddingRefusals)
{
    // The last byte, 5, claims more padding than the two bytes present. This refusal is a
    // std::length_error rather than a TerminalException, and the data is untouched.
    bytes data = Hex("0105");
    EXPECT_THROW(CryptoHelper::UnPadData(data, PaddingType::Pkcs7), std::length_error);
    EXPECT_EQ(HexOf(data), "0105");

    bytes noMarker = Hex("11223344");
    ExpectTerminalError([&] { CryptoHelper::UnPadData(noMarker, PaddingType::Iso9797M2); },
                        ErrorCode::InvalidArgument, "Invalid padding.");
    EXPECT_EQ(HexOf(noMarker), "11223344");

    // A PaddingType value that both PadData and UnPadData refuse by type.
    const auto bad = static_cast<PaddingType>(2);
    ExpectTerminalError([&] { CryptoHelper::PadData(data, bad, 8); }, ErrorCode::InvalidArgument,
                        "Invalid padding type.");
    ExpectTerminalError([&] { CryptoHelper::UnPadData(data, bad); }, ErrorCode::InvalidArgument,
                        "Invalid padding type.");
    // A block size of 0 is refused, and so is 256, which PKCS#7 cannot express because its pad
    // byte stores the pad length.
    ExpectTerminalError([&] { CryptoHelper::PadData(data, PaddingType::Iso9797M2, 0); }, ErrorCode::InvalidArgument,
                        "Invalid block size.");
    ExpectTerminalError([&] { CryptoHelper::PadData(data, PaddingType::Pkcs7, 256); }, ErrorCode::InvalidArgument,
                        "Invalid block size.");
    // After all five refusals on data, the original two bytes remain.
    EXPECT_EQ(HexOf(data), "0105");
}

// ICAO Doc 9303 part 11 worked examples (basic access control and secure messaging)
// use ISO/IEC 9797-1 MAC algorithm 3 with padding method 2.
TEST(CryptoHelper, RetailMacPublishedExamples)
{
    struct Row {
        const char* key;
        const char* ssc;
        const char* data;
        const char* mac;
    };
    // An empty SSC means the MAC runs over the data alone. The other two rows share one key and
    // use counters that differ by one.
    const Row rows[] = {
        {"7962D9ECE03D1ACD4C76089DCE131543", "",
         "72C29C2371CC9BDB65B779B8E8D37B29ECC154AA56A8799FAE2F498F76ED92F2", "5F1448EEA8AD90A7"},
        {"F1CB1F1FB5ADF208806B89DC579DC1F8", "887022120C06C227", "0CA4020C800000008709016375432908C044F6",
         "BF8B92D635FF24F8"},
        {"F1CB1F1FB5ADF208806B89DC579DC1F8", "887022120C06C228", "99029000", "FA855A5D4C50A8ED"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mac);
        EXPECT_EQ(HexOf(CryptoHelper::CalculateRetailMAC(Hex(row.data), Hex(row.key), Hex(row.ssc))), row.mac);
    }
}

TEST(CryptoHelper, RetailMacAgreesWithIndependentComputation)
{
    const bytes key = Hex("0123456789ABCDEFFEDCBA9876543210");
    const bytes ssc = Hex("00000000000000A1");
    // The lengths cover empty input, part of a block, exactly one block, one past a block and
    // several blocks, so both branches of IndependentMac3 run.
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 16u, 31u, 64u}) {
        SCOPED_TRACE(length);
        bytes data(length);
        for (std::size_t i = 0; i < length; ++i) {
            // The cast wraps values past 255; for example, i = 7 gives 264, stored as 8.
            data[i] = static_cast<std::uint8_t>(i * 37 + 5);
        }
        const bytes plain = CryptoHelper::CalculateRetailMAC(data, key);
        EXPECT_EQ(HexOf(plain), HexOf(IndependentMac3(data, key, bytes(8, 0))));
        // Omitting the counter and passing an empty one must both equal the MAC with a zero IV.
        EXPECT_EQ(plain, CryptoHelper::CalculateRetailMAC(data, key, bytes()));
        // The counter is one block in front of the data.
        const bytes counted = CryptoHelper::CalculateRetailMAC(data, key, ssc);
        EXPECT_EQ(HexOf(counted), HexOf(IndependentMac3(Concat(ssc, data), key, bytes(8, 0))));
    }
}

TEST(CryptoHelper, RetailMacRefusalsKeepTheKeyOutOfMessages)
{
    // The three keys are 15, 17 and 0 bytes long, and each must be refused with the same message.
    for (const char* key : {"0123456789ABCDEFFEDCBA98765432", "0123456789ABCDEFFEDCBA987654321011", ""}) {
        try {
            CryptoHelper::CalculateRetailMAC(Hex("00"), Hex(key));
            ADD_FAILURE() << "key accepted";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.code, ErrorCode::InvalidArgument);
            EXPECT_STREQ(e.message.c_str(), "Invalid key size for MAC calculation. Size must be 16 bytes");
            // what() must not contain the start shared by both non-empty keys, so no key hex
            // appears in the text.
            EXPECT_EQ(std::string(e.what()).find("0123456789"), std::string::npos);
        }
    }
    // The key is a valid 16 bytes here, so only the 4-byte counter can cause the refusal.
    ExpectTerminalError(
        [] { CryptoHelper::CalculateRetailMAC(Hex("00"), bytes(16, 1), Hex("01020304")); },
        ErrorCode::InvalidArgument, "Invalid send sequence counter size. Size must be 8");
}

TEST(CryptoHelper, DesMacWithStartingValue)
{
    const bytes key = Hex("F1CB1F1FB5ADF208806B89DC579DC1F8");
    const bytes k1(key.begin(), key.begin() + 8);
    const bytes message = Hex("0CA4020C800000008709016375432908C044F6");

    // With a zero IV it is the retail MAC, and the data becomes its padded CBC ciphertext.
    bytes data = message;
    bytes mac = Hex("DEADBEEF");
    // mac starts as 4 unrelated bytes, so the equality below shows that CalculateCMAC replaces
    // both its length and its content.
    CryptoHelper::CalculateCMAC(data, key.data(), bytes(8, 0), mac);
    EXPECT_EQ(mac, CryptoHelper::CalculateRetailMAC(message, key));
    // data is left as the padded single-DES CBC ciphertext under K1, rebuilt here with K1 repeated
    // three times.
    EXPECT_EQ(HexOf(data), HexOf(Evp(EVP_des_ede3_cbc(), Concat(Concat(k1, k1), k1), bytes(8, 0), PadM2(message))));

    // Starting from the encrypted counter equals the MAC over counter and data.
    const bytes ssc = Hex("887022120C06C227");
    // Encrypting the counter under K1 equals the first CBC step over the counter block with a zero
    // IV, so using it as the IV continues that chain. The expected value is the second published
    // row above.
    const bytes iv = Evp(EVP_des_ede3_ecb(), Concat(Concat(k1, k1), k1), bytes(), ssc);
    data = message;
    CryptoHelper::CalculateCMAC(data, key.data(), iv, mac);
    EXPECT_EQ(HexOf(mac), "BF8B92D635FF24F8");

    // A refused IV comes after the padding.
    data = Hex("0102");
    ExpectTerminalError([&] { CryptoHelper::CalculateCMAC(data, key.data(), bytes(7, 0), mac); },
                        ErrorCode::InvalidArgument, "Invalid IV size. Size must be 8");
    // data has already grown to one padded block by the time the 7-byte IV is refused.
    EXPECT_EQ(HexOf(data), "0102800000000000");
}

// NIST SP 800-38B appendix D.1 (AES-128) and D.3 (AES-256).
TEST(CryptoHelper, AesCmacPublishedExamples)
{
    const std::string message = "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51"
                                "30C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710";
    const char* const key128 = "2B7E151628AED2A6ABF7158809CF4F3C";
    const char* const key256 = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
    struct Row {
        const char* key;
        const char* cipher;
        std::size_t length;
        const char* mac;
    };
    const Row rows[] = {
        {key128, "AES-128-CBC", 0, "BB1D6929E95937287FA37D129B756746"},
        {key128, "AES-128-CBC", 16, "070A16B46B4D4144F79BDD9DD04A287C"},
        {key128, "AES-128-CBC", 40, "DFA66747DE9AE63030CA32611497C827"},
        {key128, "AES-128-CBC", 64, "51F0BEBF7E3B9D92FC49741779363CFE"},
        {key256, "AES-256-CBC", 0, "028962F61B7BF89EFC6B551F4667D983"},
        {key256, "AES-256-CBC", 16, "28A7023F452E8F82BD4BF28D8C37C35C"},
        {key256, "AES-256-CBC", 40, "AAF3D8F1DE5640C232F5B169B9C911E6"},
        {key256, "AES-256-CBC", 64, "E1992190549F6ED5696A2C056C315410"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mac);
        // Each row takes the first length bytes of the 64-byte message, i.e. twice as many hex
        // digits. A length of 40 ends partway through the third 16-byte block.
        const bytes data = Hex(message.substr(0, row.length * 2));
        EXPECT_EQ(HexOf(CryptoHelper::CalculateAESCMAC(data, Hex(row.key), row.cipher)), row.mac);
    }
    // An unknown cipher name and a 16-byte key given to AES-256 both fail inside the MAC
    // computation and surface as InternalError.
    ExpectTerminalError([&] { CryptoHelper::CalculateAESCMAC(bytes(), Hex(key128), "NO-SUCH-CIPHER"); },
                        ErrorCode::InternalError, "CMAC calculation failed.");
    ExpectTerminalError([&] { CryptoHelper::CalculateAESCMAC(bytes(), Hex(key128), "AES-256-CBC"); },
                        ErrorCode::InternalError, "CMAC calculation failed.");
}

TEST(CryptoHelper, GetChallenge)
{
    EXPECT_TRUE(CryptoHelper::GetChallenge(0).empty());
    // Zero and negative lengths give empty output rather than an error.
    EXPECT_TRUE(CryptoHelper::GetChallenge(-5).empty());
    EXPECT_EQ(CryptoHelper::GetChallenge(8).size(), 8u);
    std::set<bytes> seen;
    // 32 draws of 16 bytes must all differ, leaving 32 entries in the set.
    for (int i = 0; i < 32; ++i) {
        seen.insert(CryptoHelper::GetChallenge(16));
    }
    EXPECT_EQ(seen.size(), 32u);
}

TEST(CryptoHelper, ShiftLeftAndXor)
{
    struct Row {
        const char* in;
        std::int32_t bits;
        const char* out;
    };
    // ShiftLeft moves bits toward the front of the whole buffer and fills with zeros. For example,
    // "8001" shifted by 1 loses its top bit and its low 01 becomes 02, and shifted by 9 it becomes
    // 0200. Negative counts change nothing, and counts of the buffer's bit width or more clear it.
    const Row rows[] = {
        {"8001", 1, "0002"}, {"8001", 9, "0200"}, {"8001", 0, "8001"},    {"8001", -3, "8001"},
        {"1234", 4, "2340"}, {"1234", 16, "0000"}, {"1234", 1000, "0000"}, {"", 3, ""},
        {"0123456789ABCDEF", 12, "3456789ABCDEF000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        bytes data = Hex(row.in);
        CryptoHelper::ShiftLeft(data, row.bits);
        EXPECT_EQ(HexOf(data), row.out);
    }

    // The XOR output has the first operand's length: extra bytes of the second are ignored, and an
    // empty first operand gives empty output. A shorter second operand is refused.
    EXPECT_EQ(HexOf(CryptoHelper::XOR(Hex("010203"), Hex("FFFFFFFF"))), "FEFDFC");
    EXPECT_TRUE(CryptoHelper::XOR(bytes(), Hex("01")).empty());
    ExpectTerminalError([] { CryptoHelper::XOR(Hex("010203"), Hex("FFFF")); }, ErrorCode::InvalidArgument,
                        "Second XOR operand shorter than the first.");
}

TEST(CryptoHelper, ComputeSessionKeys)
{
    const bytes secret = Hex("013796070B7A5EC33511A8EBC1FAD01BBC55A4");
    // Both outputs start with unrelated sizes (1 and 40 bytes), so the checks below show each is
    // replaced by a 16-byte key.
    bytes first = Hex("AA");
    bytes second(40, 0xBB);
    CryptoHelper::ComputeSKs(&secret, &first, &second);
    // Each key is the first 16 bytes of SHA-256 over the secret followed by a 4-byte big-endian
    // counter: 1 for the first key and 2 for the second.
    for (std::uint8_t counter : {1, 2}) {
        bytes input = Concat(secret, bytes{0, 0, 0, counter});
        unsigned char digest[32];
        unsigned int n = 0;
        ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest, &n, EVP_sha256(), nullptr), 1);
        EXPECT_EQ(counter == 1 ? first : second, bytes(digest, digest + 16));
    }
    EXPECT_NE(first, second);

    const bytes empty;
    ExpectTerminalError([&] { CryptoHelper::ComputeSKs(&empty, &first, &second); }, ErrorCode::InvalidArgument,
                        "Shared secret empty.");
    // A null secret pointer gives a different message from an empty secret.
    ExpectTerminalError([&] { CryptoHelper::ComputeSKs(nullptr, &first, &second); }, ErrorCode::InvalidArgument,
                        "Invalid session key argument.");
}

namespace {

// One RSA key is generated in SetUpTestSuite and freed in TearDownTestSuite, so every test here
// reads the same key through the static member.
struct RsaFixture : public ::testing::Test {
    // 1024 bits gives a 128-byte modulus and 64-byte primes, the sizes the tests below expect.
    static void SetUpTestSuite() { key = EVP_RSA_gen(1024); }
    static void TearDownTestSuite()
    {
        EVP_PKEY_free(key);
        key = nullptr;
    }

    // Calls an i2d-style encoder with a null buffer pointer so OpenSSL allocates the output,
    // copies it into bytes and frees the buffer with OPENSSL_free. A length of zero or less is
    // recorded as a failure.
    template <class Encoder>
    static bytes Der(Encoder encode)
    {
        unsigned char* buffer = nullptr;
        const int length = encode(&buffer);
        EXPECT_GT(length, 0);
        bytes out(buffer, buffer + length);
        OPENSSL_free(buffer);
        return out;
    }

    // Reads one named big-number parameter from the shared key and writes it big-endian,
    // left-padded with zeros to length, or at its natural size when length is 0. BN_clear_free
    // wipes the copy before freeing it.
    static bytes Component(const char* name, std::size_t length)
    {
        BIGNUM* bn = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
        bytes out(length == 0 ? static_cast<std::size_t>(BN_num_bytes(bn)) : length);
        BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
        BN_clear_free(bn);
        return out;
    }

    // Compares the five CRT parts with the key's own values, all padded to the same length.
    static void ExpectComponents(const RSAPrivateComponents& c, std::size_t length)
    {
        EXPECT_EQ(c.P, Component(OSSL_PKEY_PARAM_RSA_FACTOR1, length));
        EXPECT_EQ(c.Q, Component(OSSL_PKEY_PARAM_RSA_FACTOR2, length));
        EXPECT_EQ(c.QInv, Component(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, length));
        EXPECT_EQ(c.DP, Component(OSSL_PKEY_PARAM_RSA_EXPONENT1, length));
        EXPECT_EQ(c.DQ, Component(OSSL_PKEY_PARAM_RSA_EXPONENT2, length));
    }

    static EVP_PKEY* key;
};

EVP_PKEY* RsaFixture::key = nullptr;

} // namespace

TEST_F(RsaFixture, PrivateComponentsFromPlainAndEncryptedDer)
{
    // i2d_PrivateKey on an RSA key gives PKCS#1 DER, while the second encoding wraps the same key
    // in PKCS#8 info.
    const bytes pkcs1 = Der([](unsigned char** out) { return i2d_PrivateKey(key, out); });
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    const bytes pkcs8 = Der([info](unsigned char** out) { return i2d_PKCS8_PRIV_KEY_INFO(info, out); });
    PKCS8_PRIV_KEY_INFO_free(info);
    // Both header bytes are checked because input starting with 0x30 0x82, a DER SEQUENCE with a
    // two-byte length, is taken as plain DER, as the loop further down also relies on.
    ASSERT_EQ(pkcs1[0], 0x30);
    ASSERT_EQ(pkcs1[1], 0x82);

    // Either the third or the fourth argument can carry the key size: 128 in either place yields
    // 64-byte components, half of it.
    ExpectComponents(CryptoHelper::ExtractRSAPrivateComponents(pkcs1, bytes(), 128, 0), 64);
    ExpectComponents(CryptoHelper::ExtractRSAPrivateComponents(pkcs8, bytes(), 0, 128), 64);
    // A longer component length pads every component on the left with zeros.
    const RSAPrivateComponents wide = CryptoHelper::ExtractRSAPrivateComponents(pkcs1, bytes(), 256, 0);
    ExpectComponents(wide, 128);
    EXPECT_EQ(bytes(wide.P.begin(), wide.P.begin() + 64), bytes(64, 0));

    // Encrypted form: AES-256-CBC, zero IV, zero-filled to whole blocks.
    bytes filled = pkcs1;
    // Rounds up to a multiple of 16 with zeros; for example, 610 bytes become 624.
    filled.resize((filled.size() + 15) / 16 * 16, 0);
    bytes aesKey(32, 0x42);
    bytes encrypted = Evp(EVP_aes_256_cbc(), aesKey, bytes(16, 0), filled);
    // Ciphertext that happens to start like DER would be read as plain DER.
    while (encrypted[0] == 0x30 && encrypted[1] == 0x82) {
        ++aesKey[0];
        encrypted = Evp(EVP_aes_256_cbc(), aesKey, bytes(16, 0), filled);
    }
    // Here a size of 256 comes through the fourth argument and yields 128-byte components.
    ExpectComponents(CryptoHelper::ExtractRSAPrivateComponents(encrypted, aesKey, 0, 256), 128);
}

TEST_F(RsaFixture, PrivateComponentRefusals)
{
    const bytes pkcs1 = Der([](unsigned char** out) { return i2d_PrivateKey(key, out); });
    const std::string parse = "Error getting private key from passed data.";
    // A single byte is refused with InvalidArgument, unlike the parse failures below, which are
    // InternalError.
    ExpectTerminalError([] { CryptoHelper::ExtractRSAPrivateComponents(Hex("30"), bytes(), 128, 0); },
                        ErrorCode::InvalidArgument, "Private key too small");
    ExpectTerminalError([] { CryptoHelper::ExtractRSAPrivateComponents(Hex("0102"), bytes(), 128, 0); },
                        ErrorCode::InternalError, parse);
    // Sixty-four arbitrary bytes with a 32-byte AES key give the same parse error.
    ExpectTerminalError([] { CryptoHelper::ExtractRSAPrivateComponents(bytes(64, 7), bytes(32, 1), 128, 0); },
                        ErrorCode::InternalError, parse);
    // Ciphertext that is not whole blocks, or a short AES key, is a parse failure, not a read past the end.
    ExpectTerminalError([] { CryptoHelper::ExtractRSAPrivateComponents(bytes(20, 7), bytes(32, 1), 128, 0); },
                        ErrorCode::InternalError, parse);
    ExpectTerminalError([] { CryptoHelper::ExtractRSAPrivateComponents(bytes(32, 7), bytes(8, 1), 128, 0); },
                        ErrorCode::InternalError, parse);
    // Sizes 200 and 100 are refused with the same message, whichever argument carries them.
    ExpectTerminalError([&] { CryptoHelper::ExtractRSAPrivateComponents(pkcs1, bytes(), 200, 0); },
                        ErrorCode::InvalidArgument, "Unknown key size.");
    ExpectTerminalError([&] { CryptoHelper::ExtractRSAPrivateComponents(pkcs1, bytes(), 0, 100); },
                        ErrorCode::InvalidArgument, "Unknown key size.");

    // A key of another type is refused.
    EVP_PKEY* ec = EVP_EC_gen("prime256v1");
    const bytes ecDer = Der([ec](unsigned char** out) {
        PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(ec);
        const int n = i2d_PKCS8_PRIV_KEY_INFO(info, out);
        PKCS8_PRIV_KEY_INFO_free(info);
        return n;
    });
    EVP_PKEY_free(ec);
    // Through the encrypted path so the key's own DER header does not matter.
    const bytes aesKey(32, 0x24);
    bytes filled = ecDer;
    // The same zero fill to whole AES blocks as in the previous test.
    filled.resize((filled.size() + 15) / 16 * 16, 0);
    const bytes encrypted = Evp(EVP_aes_256_cbc(), aesKey, bytes(16, 0), filled);
    ExpectTerminalError([&] { CryptoHelper::ExtractRSAPrivateComponents(encrypted, aesKey, 128, 0); },
                        ErrorCode::InternalError, parse);
}

TEST_F(RsaFixture, PublicComponents)
{
    // i2d_PUBKEY gives SubjectPublicKeyInfo DER.
    const bytes spki = Der([](unsigned char** out) { return i2d_PUBKEY(key, out); });
    const RSAPublicComponents c = CryptoHelper::ExtractRSAPublicComponents(spki);
    // The modulus comes back at its natural 128 bytes, with no left padding.
    EXPECT_EQ(c.Modulus, Component(OSSL_PKEY_PARAM_RSA_N, 0));
    EXPECT_EQ(c.Modulus.size(), 128u);
    EXPECT_EQ(HexOf(c.Exponent), "010001");

    // Empty input, a bare two-byte header and an encoding cut short by 10 bytes all fail with the
    // same InternalError.
    for (const bytes& bad : {bytes(), Hex("3082"), bytes(spki.begin(), spki.end() - 10)}) {
        ExpectTerminalError([&] { CryptoHelper::ExtractRSAPublicComponents(bad); }, ErrorCode::InternalError,
                            "Error getting public key from passed data.");
    }
}
