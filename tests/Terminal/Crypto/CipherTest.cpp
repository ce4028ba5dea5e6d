/*
 * Checks the AES and nDES classes against published test vectors and against OpenSSL's EVP
 * ciphers. CheckVector runs a CipherVector through either class: ECB one block per call, CBC over
 * the whole input, using fresh objects for encryption and decryption because CBC state carries
 * over between calls on one object. Further tests pin down that chaining, the rule that ECB
 * transforms only the first block, the out-parameter forms, the key, IV and mode checks, and the
 * refusal of partial blocks with the input left untouched.
 */
#include "Terminal/Crypto/AES.h"
#include "Terminal/Crypto/nDES.h"

#include "CryptoTestUtil.h"

#include <openssl/evp.h>

#include <memory>

using namespace Dov::Ziruvorozo::Terminal;
using namespace CryptoTest;

namespace {

// Independent computation through OpenSSL's EVP interface (no padding).
bytes Evp(const EVP_CIPHER* cipher, const bytes& key, const bytes& iv, const bytes& data, int enc)
{
    // The output buffer is sized with slack and then cut to n + m; padding is off, so the input
    // must already be a whole number of blocks, and an empty IV is passed as null for ECB.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    bytes out(data.size() + 32);
    int n = 0;
    int m = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m), 1);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// One test vector: key, plaintext and ciphertext as hex, plus an IV that is used only when ecb is
// false.
struct CipherVector {
    const char* name;
    const char* key;
    bool ecb;
    const char* iv; // CBC only
    const char* plain;
    const char* cipher;
};

// ECB transforms one block per call: run the blocks one by one. CBC runs whole.
template <class Cipher>
void CheckVector(const CipherVector& v, std::size_t block, Cipher makeCipher)
{
    SCOPED_TRACE(v.name);
    const bytes plain = Hex(v.plain);
    const bytes expected = Hex(v.cipher);
    if (v.ecb) {
        // A single ECB object handles every block, and each block is encrypted and decrypted in
        // place.
        auto cipher = makeCipher(Hex(v.key), true);
        for (std::size_t off = 0; off < plain.size(); off += block) {
            bytes chunk(plain.begin() + static_cast<std::ptrdiff_t>(off),
                        plain.begin() + static_cast<std::ptrdiff_t>(off + block));
            cipher.Encrypt(chunk);
            EXPECT_EQ(HexOf(chunk), HexOf(bytes(expected.begin() + static_cast<std::ptrdiff_t>(off),
                                                expected.begin() + static_cast<std::ptrdiff_t>(off + block))));
            cipher.Decrypt(chunk);
            EXPECT_EQ(chunk, bytes(plain.begin() + static_cast<std::ptrdiff_t>(off),
                                   plain.begin() + static_cast<std::ptrdiff_t>(off + block)));
        }
        return;
    }
    // Decryption uses a second object, because the encrypting one has moved its chain past the IV.
    auto enc = makeCipher(Hex(v.key), false);
    enc.SetInitializationVector(Hex(v.iv));
    bytes data = plain;
    enc.Encrypt(data);
    // The check compares hex text with the vector string directly, so vectors must be written in
    // the same case that HexOf produces.
    EXPECT_EQ(HexOf(data), v.cipher);
    auto dec = makeCipher(Hex(v.key), false);
    dec.SetInitializationVector(Hex(v.iv));
    dec.Decrypt(data);
    EXPECT_EQ(data, plain);
}

nDES MakeDes(const bytes& key, bool ecb)
{
    return nDES(key, ecb ? DESMode::ECB : DESMode::CBC);
}

AES MakeAes(const bytes& key, bool ecb)
{
    // The bit count comes from the key length: 16 bytes give 128, and 32 give 256.
    return AES(key, static_cast<std::int32_t>(key.size() * 8), ecb ? AESMode::ECB : AESMode::CBC);
}

// Three 8-byte blocks for DES; the second constant holds four 16-byte AES blocks.
const char* const NowIsTheTime = "4E6F772069732074" "68652074696D6520" "666F7220616C6C20";
const char* const Sp80038aPlain = "6BC1BEE22E409F96E93D7E117393172A" "AE2D8A571E03AC9C9EB76FAC45AF8E51"
                                  "30C81C46A35CE411E5FBC1191A0A52EF" "F69F2445DF4F9B17AD2B417BE66C3710";

} // namespace

// FIPS 81 (DES ECB/CBC), the classic DES example and SP 800-67 (three-key TDEA).
TEST(nDES, PublishedVectors)
{
    const CipherVector vectors[] = {
        {"des-ecb-fips81", "0123456789ABCDEF", true, "", NowIsTheTime,
         "3FA40E8A984D4815" "6A271787AB8883F9" "893D51EC4B563B53"},
        {"des-ecb-classic", "133457799BBCDFF1", true, "", "0123456789ABCDEF", "85E813540F0AB405"},
        {"des-cbc-fips81", "0123456789ABCDEF", false, "1234567890ABCDEF", NowIsTheTime,
         "E5C7CDDE872BF27C" "43E934008C389C0F" "683788499A7C05F6"},
        {"tdes3-ecb-sp80067", "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", true, "",
         "5468652071756663" "6B2062726F776E20" "666F78206A756D70",
         "A826FD8CE53B855F" "CCE21C8112256FE6" "68D5C05DD9B6B900"},
    };
    for (const CipherVector& v : vectors) {
        CheckVector(v, 8, MakeDes);
    }
}

TEST(nDES, TripleDesAgreesWithIndependentComputation)
{
    const bytes k3 = Hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    const bytes k2 = Hex("0123456789ABCDEFFEDCBA9876543210");
    const bytes iv = Hex("1234567890ABCDEF");
    const bytes plain = Hex(NowIsTheTime);
    struct Row {
        const bytes& key;
        const EVP_CIPHER* cbc;
    };
    // The 24-byte key is checked against three-key EDE in OpenSSL and the 16-byte key against
    // two-key EDE.
    for (const Row& row : {Row{k3, EVP_des_ede3_cbc()}, Row{k2, EVP_des_ede_cbc()}}) {
        nDES des(row.key, DESMode::CBC);
        des.SetInitializationVector(iv);
        bytes data = plain;
        des.Encrypt(data);
        EXPECT_EQ(HexOf(data), HexOf(Evp(row.cbc, row.key, iv, plain, 1)));
    }
    // A 16-byte key is the 24-byte key K1 K2 K1; K1 = K2 = K3 is single DES.
    bytes twoKey = Hex(NowIsTheTime);
    bytes threeKey = twoKey;
    // Neither object gets an IV, so both start from the same class default and their outputs can
    // be compared.
    nDES(k2, DESMode::CBC).Encrypt(twoKey);
    bytes k2Long = k2;
    // Appending the first 8 bytes turns K1 K2 into the 24-byte key K1 K2 K1.
    k2Long.insert(k2Long.end(), k2.begin(), k2.begin() + 8);
    nDES(k2Long, DESMode::CBC).Encrypt(threeKey);
    EXPECT_EQ(twoKey, threeKey);

    bytes single = Hex("0123456789ABCDEF");
    // Three copies of one 8-byte key must reproduce the single-DES vector above.
    nDES(Hex("133457799BBCDFF1133457799BBCDFF1133457799BBCDFF1"), DESMode::ECB).Encrypt(single);
    EXPECT_EQ(HexOf(single), "85E813540F0AB405");
}

TEST(nDES, KeyAndIvSizes)
{
    // Only 8, 16 and 24 bytes are accepted as key sizes; each size listed here is refused.
    for (std::size_t size : {0u, 7u, 9u, 15u, 32u}) {
        ExpectTerminalError([&] { nDES(bytes(size, 0x11), DESMode::ECB); }, ErrorCode::InvalidArgument,
                            "Invalid TDES key size.");
    }
    // Only the 16-byte key counts as two-key TDES.
    EXPECT_FALSE(nDES(bytes(8, 1), DESMode::ECB).IsTwoKeyTDES());
    EXPECT_TRUE(nDES(bytes(16, 1), DESMode::ECB).IsTwoKeyTDES());
    EXPECT_FALSE(nDES(bytes(24, 1), DESMode::ECB).IsTwoKeyTDES());

    nDES des(bytes(16, 1), DESMode::CBC);
    // A DES IV must be exactly 8 bytes long.
    for (std::size_t size : {0u, 7u, 9u, 16u}) {
        ExpectTerminalError([&] { des.SetInitializationVector(bytes(size, 0)); }, ErrorCode::InvalidArgument,
                            "Invalid IV size. Size must be 8");
    }
}

// Published AES vectors: FIPS 197 appendix C and SP 800-38A F.1 (ECB), F.2 (CBC).
TEST(AES, PublishedVectors)
{
    const CipherVector vectors[] = {
        {"fips197-c1", "000102030405060708090A0B0C0D0E0F", true, "", "00112233445566778899AABBCCDDEEFF",
         "69C4E0D86A7B0430D8CDB78070B4C55A"},
        {"fips197-c2", "000102030405060708090A0B0C0D0E0F1011121314151617", true, "",
         "00112233445566778899AABBCCDDEEFF", "DDA97CA4864CDFE06EAF70A0EC0D7191"},
        {"fips197-c3", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", true, "",
         "00112233445566778899AABBCCDDEEFF", "8EA2B7CA516745BFEAFC49904B496089"},
        {"sp80038a-f11-ecb128", "2B7E151628AED2A6ABF7158809CF4F3C", true, "", Sp80038aPlain,
         "3AD77BB40D7A3660A89ECAF32466EF97" "F5D3D58503B9699DE785895A96FDBAAF"
         "43B1CD7F598ECE23881B00E3ED030688" "7B0C785E27E8AD3F8223207104725DD4"},
        {"sp80038a-f21-cbc128", "2B7E151628AED2A6ABF7158809CF4F3C", false, "000102030405060708090A0B0C0D0E0F",
         Sp80038aPlain,
         "7649ABAC8119B246CEE98E9B12E9197D" "5086CB9B507219EE95DB113A917678B2"
         "73BED6B8E3C1743B7116E69E22229516" "3FF1CAA1681FAC09120ECA307586E1A7"},
        {"sp80038a-f23-cbc192", "8E73B0F7DA0E6452C810F32B809079E562F8EAD2522C6B7B", false,
         "000102030405060708090A0B0C0D0E0F", Sp80038aPlain,
         "4F021DB243BC633D7178183A9FA071E8" "B4D9ADA9AD7DEDF4E5E738763F69145A"
         "571B242012FB7AE07FA9BAAC3DF102E0" "08B0E27988598881D920A9E64F5615CD"},
        {"sp80038a-f25-cbc256", "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4", false,
         "000102030405060708090A0B0C0D0E0F", Sp80038aPlain,
         "F58C4C04D6E5F1BA779EABFB5F7BFBD6" "9CFC4E967EDB808D679F777BC6702C7D"
         "39F23369A9D9BACFA530E26304231461" "B2EB05E2C39BE9FCDA6C19078C6A9D1B"},
    };
    for (const CipherVector& v : vectors) {
        CheckVector(v, 16, MakeAes);
    }
}

// Both classes keep the CBC chain between calls on one object and start anew after a new IV.
TEST(BlockCiphers, CbcChainContinuesAcrossCalls)
{
    const bytes plain = Hex(Sp80038aPlain);
    const bytes whole = Hex("7649ABAC8119B246CEE98E9B12E9197D" "5086CB9B507219EE95DB113A917678B2");
    AES aes(Hex("2B7E151628AED2A6ABF7158809CF4F3C"), 128, AESMode::CBC);
    aes.SetInitializationVector(Hex("000102030405060708090A0B0C0D0E0F"));
    bytes first(plain.begin(), plain.begin() + 16);
    bytes second(plain.begin() + 16, plain.begin() + 32);
    // Two calls on one object must equal the first two blocks of the single-pass F.2.1 ciphertext.
    aes.Encrypt(first);
    aes.Encrypt(second);
    EXPECT_EQ(HexOf(first) + HexOf(second), HexOf(whole));
    // Decrypting continues the chain from the last ciphertext block taken in.
    AES back(Hex("2B7E151628AED2A6ABF7158809CF4F3C"), 128, AESMode::CBC);
    back.SetInitializationVector(Hex("000102030405060708090A0B0C0D0E0F"));
    back.Decrypt(first);
    back.Decrypt(second);
    EXPECT_EQ(first, bytes(plain.begin(), plain.begin() + 16));
    EXPECT_EQ(second, bytes(plain.begin() + 16, plain.begin() + 32));

    const bytes key = Hex("0123456789ABCDEFFEDCBA9876543210");
    nDES des(key, DESMode::CBC);
    bytes a = Hex("4E6F772069732074");
    bytes b = Hex("68652074696D6520");
    des.Encrypt(a);
    des.Encrypt(b);
    bytes joined = Hex("4E6F77206973207468652074696D6520");
    // A fresh object encrypting both blocks at once must match the two separate calls on des.
    nDES(key, DESMode::CBC).Encrypt(joined);
    EXPECT_EQ(HexOf(a) + HexOf(b), HexOf(joined));

    // A new IV restarts the chain, so re-encrypting the first block gives a again.
    des.SetInitializationVector(bytes(8, 0));
    bytes again = Hex("4E6F772069732074");
    des.Encrypt(again);
    EXPECT_EQ(again, a);
}

TEST(BlockCiphers, EcbChangesOnlyTheFirstBlock)
{
    // Of the two 8-byte blocks, only the first is enciphered and the second comes back unchanged.
    bytes des = Hex("4E6F77206973207468652074696D6520");
    nDES(Hex("0123456789ABCDEF"), DESMode::ECB).Encrypt(des);
    EXPECT_EQ(HexOf(des), "3FA40E8A984D481568652074696D6520");

    bytes aes = Hex("00112233445566778899AABBCCDDEEFF" "00112233445566778899AABBCCDDEEFF");
    AES(Hex("000102030405060708090A0B0C0D0E0F"), 128, AESMode::ECB).Encrypt(aes);
    EXPECT_EQ(HexOf(aes), "69C4E0D86A7B0430D8CDB78070B4C55A00112233445566778899AABBCCDDEEFF");
}

TEST(BlockCiphers, OutFormsPutTheInputFirstAndRunOneChain)
{
    const bytes key = Hex("2B7E151628AED2A6ABF7158809CF4F3C");
    const bytes plain = Hex(Sp80038aPlain);
    const bytes block1(plain.begin(), plain.begin() + 16);
    const bytes block2(plain.begin() + 16, plain.begin() + 32);
    AES aes(key, 128, AESMode::CBC);
    aes.SetInitializationVector(Hex("000102030405060708090A0B0C0D0E0F"));
    // The input is placed before out's existing contents and both run as one chain: block1
    // followed by block2 gives the two F.2.1 ciphertext blocks.
    bytes out = block2;
    aes.Encrypt(block1, out);
    EXPECT_EQ(HexOf(out), "7649ABAC8119B246CEE98E9B12E9197D" "5086CB9B507219EE95DB113A917678B2");

    nDES des(Hex("0123456789ABCDEF"), DESMode::CBC);
    des.SetInitializationVector(Hex("1234567890ABCDEF"));
    // An empty out receives only the ciphertext of the input.
    bytes cipher;
    des.Encrypt(Hex(NowIsTheTime), cipher);
    EXPECT_EQ(HexOf(cipher), "E5C7CDDE872BF27C" "43E934008C389C0F" "683788499A7C05F6");
    // The IV is set again because encryption has moved the chain to the last ciphertext block.
    des.SetInitializationVector(Hex("1234567890ABCDEF"));
    bytes plainOut;
    des.Decrypt(cipher, plainOut);
    EXPECT_EQ(plainOut, Hex(NowIsTheTime));
}

TEST(AES, RefusedArguments)
{
    // AESMode value 2 is neither ECB nor CBC; both directions refuse it and leave the data
    // unchanged.
    AES aes(bytes(16, 0x01), 128, static_cast<AESMode>(2));
    bytes data(16, 0x55);
    ExpectTerminalError([&] { aes.Encrypt(data); }, ErrorCode::InvalidArgument, "Only AES CBC and ECB supported.");
    ExpectTerminalError([&] { aes.Decrypt(data); }, ErrorCode::InvalidArgument, "Only AES CBC and ECB supported.");
    EXPECT_EQ(data, bytes(16, 0x55));

    AES cbc(bytes(32, 0x01), 256, AESMode::CBC);
    // Each IV size listed here is expected to throw the same InvalidArgument text.
    for (std::size_t size : {0u, 15u, 17u, 32u}) {
        ExpectTerminalError([&] { cbc.SetInitializationVector(bytes(size, 0)); }, ErrorCode::InvalidArgument,
                            "Invalid IV size. Size must be 32 or 16");
    }

    // A key shorter than the bit count, or an unknown bit count, is never read past its end.
    ExpectTerminalError([&] { AES(bytes(16, 1), 256, AESMode::CBC).Encrypt(data); }, ErrorCode::InvalidArgument,
                        "Invalid AES key size.");
    // A bit count of 100 matches no AES key size and is refused when used.
    ExpectTerminalError([&] { AES(bytes(32, 1), 100, AESMode::ECB).Encrypt(data); }, ErrorCode::InvalidArgument,
                        "Invalid AES key size.");
}

TEST(BlockCiphers, PartialBlocksAreRefused)
{
    // ECB needs at least one whole block, while CBC needs a multiple of the block size; both
    // ciphers apply the same two rules, each with its own text.
    bytes shortDes(7, 0);
    ExpectTerminalError([&] { nDES(bytes(8, 1), DESMode::ECB).Encrypt(shortDes); }, ErrorCode::InvalidArgument,
                        "Data shorter than one DES block.");
    bytes oddDes(12, 0);
    ExpectTerminalError([&] { nDES(bytes(8, 1), DESMode::CBC).Encrypt(oddDes); }, ErrorCode::InvalidArgument,
                        "Data length is not a multiple of the DES block size.");
    bytes oddAes(20, 0);
    ExpectTerminalError([&] { AES(bytes(16, 1), 128, AESMode::CBC).Decrypt(oddAes); }, ErrorCode::InvalidArgument,
                        "Data length is not a multiple of the AES block size.");
    bytes shortAes(15, 0);
    ExpectTerminalError([&] { AES(bytes(16, 1), 128, AESMode::ECB).Encrypt(shortAes); }, ErrorCode::InvalidArgument,
                        "Data shorter than one AES block.");
    // A refused call leaves its input bytes unchanged.
    EXPECT_EQ(oddAes, bytes(20, 0));
}
