/*
 * Checks the KDF class against OpenSSL and fixed expected values. It covers the mapping from
 * PKCS#11 codes to digests, digest and HMAC derivation over prefix, secret and suffix, HMAC over a
 * list of pieces, and the TLS PRF. OpenSslTlsPrf computes the reference PRF output through
 * OpenSSL's TLS1-PRF KDF, and Counting builds repeatable inputs for it. Failure cases go through
 * ExpectTerminalError, which checks both the error code and the exact message.
 */
#include "Terminal/Crypto/KDF.h"

#include "CryptoTestUtil.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

using namespace Dov::Ziruvorozo::Terminal;
using namespace CryptoTest;

namespace {

// TLS PRF computed by OpenSSL's own KDF ("MD5-SHA1" is the TLS 1.0/1.1 PRF).
bytes OpenSslTlsPrf(const char* digest, const bytes& secret, const bytes& label, const bytes& seed)
{
    // Both handles are freed by their deleters on every way out, including after a failed
    // EXPECT_EQ.
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr), &EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    // OpenSSL's TLS1-PRF takes label and seed as one seed parameter, so they are joined here as
    // label || seed, the order the PRF hashes them in.
    bytes labelSeed = label;
    labelSeed.insert(labelSeed.end(), seed.begin(), seed.end());
    // The OSSL_PARAM constructors take non-const pointers, so mutable copies are made; they must
    // outlive the params array until EVP_KDF_derive returns.
    bytes secretCopy = secret;
    std::string digestName = digest;
    // A size of 0 for the UTF-8 digest name makes OpenSSL take its length from the terminating
    // NUL.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName.data(), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, secretCopy.data(), secretCopy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, labelSeed.data(), labelSeed.size()),
        OSSL_PARAM_construct_end(),
    };
    // The output length is fixed at 48 bytes, so every comparison against the KDF checks exactly
    // 48 bytes of its output.
    bytes out(48);
    EXPECT_EQ(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params), 1);
    return out;
}

// Byte i is start + 7*i modulo 256; for example Counting(3, 0x41) gives 41 48 4F, and Counting(64,
// 3) wraps at i = 37 to 06.
bytes Counting(std::size_t length, std::uint8_t start)
{
    bytes out(length);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = static_cast<std::uint8_t>(start + i * 7);
    }
    return out;
}

} // namespace

// Only codes 2, 5, 6, 7 and 8 map to a digest. Their neighbours 0, 1, 3, 4 and 9 are refused with
// InvalidInputParameter.
TEST(KDF, Pkcs11CodesMapToDigests)
{
    const std::pair<std::uint64_t, KDFAlgo> known[] = {
        {2, KDFAlgo::SHA1}, {5, KDFAlgo::SHA224}, {6, KDFAlgo::SHA256}, {7, KDFAlgo::SHA384}, {8, KDFAlgo::SHA512},
    };
    for (const auto& [code, algo] : known) {
        EXPECT_EQ(getKDFAlgoFromP11CKD(code), algo);
    }
    for (std::uint64_t code : {0u, 1u, 3u, 4u, 9u}) {
        ExpectTerminalError([code] { getKDFAlgoFromP11CKD(code); }, ErrorCode::InvalidInputParameter,
                            "Undefined PKCS#11 KDF algo");
    }
    for (int value : {0, 7, -1}) {
        // Building a KDF with an unsupported algorithm does not throw. The error appears only when
        // a derivation looks up its EVP_MD, and both derivations report the same message.
        const KDF kdf(Text("secret"), static_cast<KDFAlgo>(value));
        ExpectTerminalError([&] { kdf.DeriveHashKey(bytes(), bytes()); }, ErrorCode::InvalidInputParameter,
                            "Unsupported KDF algo, unable to return matching EVP_MD");
        ExpectTerminalError([&] { kdf.DeriveHMACKey(Text("k"), bytes(), bytes()); },
                            ErrorCode::InvalidInputParameter,
                            "Unsupported KDF algo, unable to return matching EVP_MD");
    }
}

// digest(prefix || secret || suffix) over "a" "b" "c" is the published digest of "abc".
TEST(KDF, DeriveHashKey)
{
    const std::pair<KDFAlgo, const char*> rows[] = {
        {KDFAlgo::SHA1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {KDFAlgo::SHA224, "23097D223405D8228642A477BDA255B32AADBCE4BDA0B3F7E36C9DA7"},
        {KDFAlgo::SHA256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {KDFAlgo::SHA384, "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED"
                          "8086072BA1E7CC2358BAECA134C825A7"},
        {KDFAlgo::SHA512, "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
                          "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
        {KDFAlgo::MD5, "900150983CD24FB0D6963F7D28E17F72"},
    };
    for (const auto& [algo, digest] : rows) {
        SCOPED_TRACE(digest);
        // The input "abc" is split across prefix, secret and suffix, so a wrong concatenation
        // order would change the digest.
        EXPECT_EQ(HexOf(KDF(Text("b"), algo).DeriveHashKey(Text("a"), Text("c"))), digest);
        // Empty prefix and suffix add nothing, so the whole message as the secret must give the
        // same digest.
        EXPECT_EQ(HexOf(KDF(Text("abc"), algo).DeriveHashKey(bytes(), bytes())), digest);
    }
}

// RFC 2202 / RFC 4231 test case 2: key "Jefe", data "what do ya want for nothing?".
TEST(KDF, DeriveHMACKey)
{
    const std::pair<KDFAlgo, const char*> rows[] = {
        {KDFAlgo::MD5, "750C783E6AB0B503EAA86E310A5DB738"},
        {KDFAlgo::SHA1, "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
        {KDFAlgo::SHA224, "A30E01098BC6DBBF45690F3A7E9E6D0F8BBEA2A39E6148008FD05E44"},
        {KDFAlgo::SHA256, "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
        {KDFAlgo::SHA384, "AF45D2E376484031617F78D2B58A6B1B9C7EF464F5A01B47E42EC3736322445E"
                          "8E2240CA5E69E2C78B3239ECFAB21649"},
        {KDFAlgo::SHA512, "164B7A7BFCF819E2E395FBE73B56E0A387BD64222E831FD610270CD7EA250554"
                          "9758BF75C05A994A6D034F65F8F0E6FDCAEAB1A34D4A6B4B636E070A38BCE737"},
    };
    for (const auto& [algo, mac] : rows) {
        SCOPED_TRACE(mac);
        const KDF kdf(Text("do ya want"), algo);
        // The HMAC message is prefix "what " + secret "do ya want" + suffix " for nothing?", which
        // rebuilds the full test-case data under key "Jefe".
        EXPECT_EQ(HexOf(kdf.DeriveHMACKey(Text("Jefe"), Text("what "), Text(" for nothing?"))), mac);
        EXPECT_EQ(HexOf(KDF(Text("what do ya want for nothing?"), algo).DeriveHMACKey(Text("Jefe"), bytes(), bytes())),
                  mac);
        // The modular form gets the same message in three pieces, one of them empty, and must
        // match the single-message HMAC.
        EXPECT_EQ(HexOf(KDF::ComputeModularHMAC(algo, Text("Jefe"),
                                                {Text("what do"), bytes(), Text(" ya want for nothing?")})),
                  mac);
    }
}

// ComputeModularHMAC must treat its pieces as one concatenated stream, so where the pieces split
// does not matter.
TEST(KDF, ModularHmacEdgeCases)
{
    const bytes a = Text("first piece");
    const bytes b = Text("second");
    bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(KDF::ComputeModularHMAC(KDFAlgo::SHA256, Text("key"), {a, b}),
              KDF::ComputeModularHMAC(KDFAlgo::SHA256, Text("key"), {ab}));

    // Empty list and empty key are both valid HMAC inputs.
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const unsigned char zero = 0;
    // The one-shot HMAC gets a non-null pointer with length 0 for both key and data; n receives
    // the digest length, 32 for SHA-256.
    ASSERT_NE(HMAC(EVP_sha256(), &zero, 0, &zero, 0, expected, &n), nullptr);
    EXPECT_EQ(KDF::ComputeModularHMAC(KDFAlgo::SHA256, bytes(), {}), bytes(expected, expected + n));
    // A 3-byte key with no data under SHA-1 gives a 20-byte reference value.
    ASSERT_NE(HMAC(EVP_sha1(), "key", 3, &zero, 0, expected, &n), nullptr);
    EXPECT_EQ(KDF::ComputeModularHMAC(KDFAlgo::SHA1, Text("key"), {}), bytes(expected, expected + n));
}

// The TLS 1.2 PRF (SHA-256) example circulated on the TLS working-group list;
// a seed shorter than 64 bytes takes part whole.
TEST(KDF, Tls12PrfPublishedExample)
{
    const KDF kdf(Hex("9BBE436BA940F017B17652849A71DB35"), KDFAlgo::SHA256);
    // 0x0303 is the TLS 1.2 protocol version. The seed here is 16 bytes, well under the 64-byte
    // cut, so all of it is used.
    const bytes out = kdf.DeriveTLSPRFKey(0x0303, Text("test label"), Hex("A0BA9F936CDA311827A6F796FFD5198C"));
    EXPECT_EQ(HexOf(out), "E3F229BA727BE17B8D122620557CD453C2AAB21D07C3D495329B52D4E61EDB5A"
                          "6B301791E90D35C9C9A46B4E14BAF9AF");
}

TEST(KDF, TlsPrfAgreesWithOpenSsl)
{
    struct Row {
        std::uint64_t version;
        KDFAlgo algo;
        const char* digest;
        std::size_t secretLength;
    };
    // At 0x0303 the reference uses the KDF's own digest. At 0x0301, 0x0302 and version 0 it always
    // uses MD5-SHA1, whatever algorithm the KDF holds. The odd secret lengths 33, 47 and 1
    // exercise uneven splits of the secret.
    const Row rows[] = {
        {0x0303, KDFAlgo::SHA256, "SHA256", 32}, {0x0303, KDFAlgo::SHA384, "SHA384", 48},
        {0x0303, KDFAlgo::SHA256, "SHA256", 33}, {0x0301, KDFAlgo::SHA1, "MD5-SHA1", 48},
        {0x0302, KDFAlgo::SHA512, "MD5-SHA1", 47}, {0, KDFAlgo::MD5, "MD5-SHA1", 1},
    };
    const bytes label = Text("master secret");
    const bytes seed = Counting(64, 3);
    bytes longSeed = seed;
    // longSeed is 80 bytes: the 64 counted bytes followed by 16 bytes of 0xEE. Matching the
    // reference proves the tail is dropped.
    longSeed.insert(longSeed.end(), 16, 0xEE);
    for (const Row& row : rows) {
        // Several rows share a digest name, so the trace adds the secret length to tell them
        // apart.
        SCOPED_TRACE(row.digest + std::string(" ") + std::to_string(row.secretLength));
        const bytes secret = Counting(row.secretLength, 0x41);
        const KDF kdf(secret, row.algo);
        const bytes expected = OpenSslTlsPrf(row.digest, secret, label, seed);
        EXPECT_EQ(HexOf(kdf.DeriveTLSPRFKey(row.version, label, seed)), HexOf(expected));
        // Only the first 64 seed bytes take part.
        EXPECT_EQ(HexOf(kdf.DeriveTLSPRFKey(row.version, label, longSeed)), HexOf(expected));
    }
    // Digests of 48 and 64 bytes both give 48 bytes.
    for (KDFAlgo algo : {KDFAlgo::SHA384, KDFAlgo::SHA512, KDFAlgo::SHA224}) {
        const bytes secret = Counting(20, 9);
        const char* name = algo == KDFAlgo::SHA384 ? "SHA384" : algo == KDFAlgo::SHA512 ? "SHA512" : "SHA224";
        // The static ComputeTLSPRF takes the algorithm directly and accepts SHA-224, which
        // DeriveTLSPRFKey refuses for TLS 1.2 in the next test.
        EXPECT_EQ(HexOf(KDF::ComputeTLSPRF(secret, algo, label, seed)),
                  HexOf(OpenSslTlsPrf(name, secret, label, seed)));
    }
}

TEST(KDF, TlsPrfRefusals)
{
    const bytes seed = Counting(64, 1);
    // For TLS 1.2, DeriveTLSPRFKey accepts only SHA-256 and SHA-384 keys; every other algorithm is
    // refused before any PRF work.
    for (KDFAlgo algo : {KDFAlgo::SHA1, KDFAlgo::SHA224, KDFAlgo::SHA512, KDFAlgo::MD5}) {
        ExpectTerminalError([&] { KDF(Text("s"), algo).DeriveTLSPRFKey(0x0303, Text("l"), seed); },
                            ErrorCode::InvalidInputParameter, "Unsupported KDF algo, unable to compute TLS 1.2 key");
    }
    // These versions lie outside the set the previous test accepts (0, 0x0301, 0x0302, 0x0303).
    // They fail even with a supported SHA-256 key.
    for (std::uint64_t version : {0x0300u, 0x0304u, 0x0203u}) {
        ExpectTerminalError([&] { KDF(Text("s"), KDFAlgo::SHA256).DeriveTLSPRFKey(version, Text("l"), seed); },
                            ErrorCode::InvalidInputParameter, "TLS protocol unknown");
    }
}
