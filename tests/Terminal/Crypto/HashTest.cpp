/*
 * Tests the MD5, SHA1, SHA256, SHA384 and SHA512 hash classes against published digests and
 * against their fixed properties. A factory builds a fresh object per check, so the parameterized
 * test can feed one message three ways and expect the same digest each time: whole, in three
 * uneven pieces, and in 997-byte chunks alternating between the pointer and byte-string forms of
 * AppendData. The remaining tests pin down state across calls: GetHash leaves the accumulated data
 * in place, ClearData empties it, a digest set by SetHash lasts until more data is appended, and
 * wrongly sized buffers are refused or only partly written.
 */
#include "Terminal/Crypto/Hash.h"

#include "CryptoTestUtil.h"

#include <algorithm>
#include <functional>
#include <memory>

using namespace Dov::Ziruvorozo::Terminal;
using namespace CryptoTest;

namespace {

using Factory = std::function<std::unique_ptr<Hash>()>;

// Returns a factory that default-constructs a new T on each call, so every Vectors entry can make
// a fresh object.
template <class T>
Factory Make()
{
    return [] { return std::make_unique<T>(); };
}

// One published case: name labels the test, make builds the hash, and digest is the expected hex
// of message repeated repeat times.
struct DigestVector {
    const char* name;
    Factory make;
    std::string message;
    std::size_t repeat; // the message is appended this many times
    const char* digest;
};

const std::string Abc = "abc";
// At 56 bytes, its padding spills into a second 64-byte block.
const std::string Two448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// At 112 bytes, its padding spills past one 128-byte block.
const std::string Two896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                           "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// RFC 1321 appendix A.5 and the FIPS 180 examples.
const DigestVector Vectors[] = {
    {"md5-empty", Make<MD5>(), "", 1, "D41D8CD98F00B204E9800998ECF8427E"},
    {"md5-a", Make<MD5>(), "a", 1, "0CC175B9C0F1B6A831C399E269772661"},
    {"md5-abc", Make<MD5>(), Abc, 1, "900150983CD24FB0D6963F7D28E17F72"},
    {"md5-message-digest", Make<MD5>(), "message digest", 1, "F96B697D7CB7938D525A2F31AAF161D0"},
    {"md5-alphabet", Make<MD5>(), "abcdefghijklmnopqrstuvwxyz", 1, "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"md5-digits", Make<MD5>(), "1234567890", 8, "57EDF4A22BE3C955AC49DA2E2107B67A"},
    {"sha1-empty", Make<SHA1>(), "", 1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    {"sha1-abc", Make<SHA1>(), Abc, 1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {"sha1-448", Make<SHA1>(), Two448, 1, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
    {"sha1-million", Make<SHA1>(), "a", 1000000, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    {"sha256-empty", Make<SHA256>(), "", 1, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    {"sha256-abc", Make<SHA256>(), Abc, 1, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {"sha256-448", Make<SHA256>(), Two448, 1, "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
    {"sha256-million", Make<SHA256>(), "a", 1000000,
     "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
    {"sha384-empty", Make<SHA384>(), "", 1,
     "38B060A751AC96384CD9327EB1B1E36A21FDB71114BE07434C0CC7BF63F6E1DA274EDEBFE76F65FBD51AD2F14898B95B"},
    {"sha384-abc", Make<SHA384>(), Abc, 1,
     "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
    {"sha384-896", Make<SHA384>(), Two896, 1,
     "09330C33F71147E83D192FC782CD1B4753111B173B3B05D22FA08086E3B0F712FCC7C71A557E2DB966C3E9FA91746039"},
    {"sha512-empty", Make<SHA512>(), "", 1,
     "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
     "47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E"},
    {"sha512-abc", Make<SHA512>(), Abc, 1,
     "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
     "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
    {"sha512-896", Make<SHA512>(), Two896, 1,
     "8E959B75DAE313DA8CF4F72814FC143F8F7779C6EB9F7FA17299AEADB6889018"
     "501D289E4900F7E4331B99DEC4B5433AC7D329EEB6DD26545E96E55B874BE909"},
};

class DigestVectors : public ::testing::TestWithParam<DigestVector> {};

} // namespace

TEST_P(DigestVectors, PublishedDigest)
{
    const DigestVector& v = GetParam();
    // Whole message at once, through the byte-string form.
    std::unique_ptr<Hash> whole = v.make();
    bytes message;
    for (std::size_t i = 0; i < v.repeat; ++i) {
        message.insert(message.end(), v.message.begin(), v.message.end());
    }
    whole->AppendData(message);
    EXPECT_EQ(HexOf(whole->GetHash()), v.digest);

    // The same message in uneven pieces through the pointer form.
    std::unique_ptr<Hash> pieces = v.make();
    // For the 1,000,000-byte cases, cut1 is 333333 and cut2 is 800000. For empty messages every
    // piece has zero length.
    const std::size_t cut1 = message.size() / 3;
    const std::size_t cut2 = message.size() - message.size() / 5;
    pieces->AppendData(message.data(), cut1);
    pieces->AppendData(message.data() + cut1, cut2 - cut1);
    pieces->AppendData(bytes(message.begin() + static_cast<std::ptrdiff_t>(cut2), message.end()));
    EXPECT_EQ(HexOf(pieces->GetHash()), v.digest);

    // Many small pieces in both forms: the input buffer grows many times over.
    std::unique_ptr<Hash> small = v.make();
    // 997 does not divide the 64- or 128-byte block sizes, so chunk ends fall at varying offsets
    // within blocks. Even-numbered chunks use the pointer form and odd-numbered ones the vector
    // form.
    constexpr std::size_t step = 997;
    for (std::size_t at = 0; at < message.size(); at += step) {
        const std::size_t n = std::min(step, message.size() - at);
        if ((at / step) % 2 == 0) {
            small->AppendData(message.data() + at, n);
        } else {
            small->AppendData(bytes(message.begin() + static_cast<std::ptrdiff_t>(at),
                                    message.begin() + static_cast<std::ptrdiff_t>(at + n)));
        }
    }
    EXPECT_EQ(HexOf(small->GetHash()), v.digest);
}

// Test names may hold only letters, digits and underscores, so each hyphen becomes an underscore;
// for example, md5-empty runs as md5_empty.
INSTANTIATE_TEST_SUITE_P(Hash, DigestVectors, ::testing::ValuesIn(Vectors),
                         [](const ::testing::TestParamInfo<DigestVector>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

TEST(Hash, ClassProperties)
{
    struct Row {
        Factory make;
        const char* name;
        std::uint64_t size;
        const char* prefix;
    };
    const Row rows[] = {
        {Make<MD5>(), "MD5", 16, "3020300C06082A864886F70D020505000410"},
        {Make<SHA1>(), "SHA1", 20, "3021300906052B0E03021A05000414"},
        {Make<SHA256>(), "SHA256", 32, "3031300D060960864801650304020105000420"},
        {Make<SHA384>(), "SHA384", 48, "3041300D060960864801650304020205000430"},
        {Make<SHA512>(), "SHA512", 64, "3051300D060960864801650304020305000440"},
    };
    for (const Row& row : rows) {
        std::unique_ptr<Hash> hash = row.make();
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hash->GetAlgorithmName(), row.name);
        EXPECT_EQ(hash->GetHashSize(), row.size);
        EXPECT_EQ(HexOf(hash->GetASN1Identifier()), row.prefix);
        // The DigestInfo prefix ends with the OCTET STRING header of the digest.
        const bytes prefix = hash->GetASN1Identifier();
        // The last prefix byte is the OCTET STRING length, equal to the digest size.
        EXPECT_EQ(prefix[prefix.size() - 1], row.size);
        // The second byte is the outer SEQUENCE length, so adding its two header bytes must give
        // the whole DigestInfo: prefix plus digest.
        EXPECT_EQ(prefix[1] + 2u, prefix.size() + row.size);
        // With no data appended, GetHash still returns exactly the hash size.
        EXPECT_EQ(hash->GetHash().size(), row.size);
    }
}

TEST(Hash, DigestCoversEverythingAppendedSinceClear)
{
    SHA256 hash;
    hash.AppendData(Text("ab"));
    // Taking the digest mid-stream keeps the data, so the later "c" joins "ab" and the result is
    // the digest of "abc".
    hash.GetHash();
    hash.AppendData(Text("c"));
    EXPECT_EQ(HexOf(hash.GetHash()), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // Asking again computes the same digest.
    EXPECT_EQ(HexOf(hash.GetHash()), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

    hash.ClearData();
    // After ClearData the digest is that of empty input.
    EXPECT_EQ(HexOf(hash.GetHash()), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST(Hash, PresetDigestLastsUntilDataIsAppended)
{
    SHA1 hash;
    hash.AppendData(Text("abc"));
    const bytes preset = Hex("00112233445566778899AABBCCDDEEFF00112233");
    // The preset survives ClearData and is replaced only when data is appended again. The digest
    // then covers only the data appended since ClearData.
    hash.SetHash(preset);
    EXPECT_EQ(hash.GetHash(), preset);
    hash.ClearData();
    EXPECT_EQ(hash.GetHash(), preset);

    hash.AppendData(Text("abc"));
    EXPECT_EQ(HexOf(hash.GetHash()), "A9993E364706816ABA3E25717850C26C9CD0D89D");

    // The pointer form takes exactly the digest size.
    const bytes other = Hex("FFEEDDCCBBAA99887766554433221100FFEEDDCCBBAA");
    // The pointer form reads 20 bytes, SHA-1's size, from a 22-byte buffer, leaving the last two
    // unread.
    hash.SetHash(other.data());
    EXPECT_EQ(hash.GetHash(), bytes(other.begin(), other.begin() + 20));

    // A shorter value overwrites only the start of the digest.
    hash.SetHash(Hex("0102"));
    // The first two bytes change and the other 18 keep the previous preset.
    EXPECT_EQ(HexOf(hash.GetHash()), "0102DDCCBBAA99887766554433221100FFEEDDCC");
}

TEST(Hash, OutOfRangeBuffersAreRefused)
{
    MD5 hash;
    hash.AppendData(Text("abc"));
    // 17 bytes exceed MD5's 16-byte digest.
    ExpectTerminalError([&] { hash.SetHash(bytes(17, 0x01)); }, ErrorCode::InvalidArgument,
                        "Hash value longer than the hash size.");

    bytes small(15, 0xAA);
    ExpectTerminalError([&] { hash.GetHash(small); }, ErrorCode::InvalidArgument,
                        "Output buffer smaller than the hash size.");
    // The refused buffer is left unchanged.
    EXPECT_EQ(small, bytes(15, 0xAA));

    // A larger buffer keeps its length; only the start is written.
    bytes large(20, 0xAA);
    hash.GetHash(large);
    // In the 20-byte buffer, 16 digest bytes are followed by 4 of the original 0xAA.
    EXPECT_EQ(HexOf(large), "900150983CD24FB0D6963F7D28E17F72AAAAAAAA");
}
