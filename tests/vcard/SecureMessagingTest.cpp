// The card's side of channel opening and secure messaging, against a host
// written in the test on OpenSSL (TestHostChannel) and known answers.
#include "tests/vcard/CardExchange.h"
#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/CardSmCrypto.h"
#include "tests/vcard/SmSession.h"
#include "tests/vcard/TestHostChannel.h"
#include "tests/vcard/VirtualCard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal::Vcard;
using namespace Dov::Ziruvorozo::Terminal::Vcard::Testing;

namespace {

// Takes the first sequence by value so the concatenation can be returned without touching the
// caller's bytes; the tests build APDUs with it.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Byte i is seed + 7·i modulo 256, so Pattern(3, 0x21) gives 21 28 2F. The result is deterministic
// and varies from byte to byte, which lets a readback expose shifted or truncated data.
Bytes Pattern(std::size_t n, std::uint8_t seed)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

// One channel of the fixtures: generation and key reference.
struct Channel {
    // Generation 2 and above use AES with 16-byte challenges; generation 1 uses 8-byte challenges.
    int generation;
    std::uint8_t keyRef;
};

// Gives the test-name suffix, such as "Gen1Key" followed by the key reference in hex; it also
// serves PrintTo.
std::string Name(const Channel& c)
{
    return "Gen" + std::to_string(c.generation) + "Key" + HexOf({c.keyRef});
}

// GoogleTest finds this overload by argument-dependent lookup and prints a parameter with it in
// failure messages.
void PrintTo(const Channel& c, std::ostream* os) { *os << Name(c); }

// Shares one card image per generation across tests; each test builds its own VirtualCard from
// that image with NewCard.
class SecureMessagingTest : public ::testing::Test {
protected:
    // Made on first use: every test runs in its own process, and only the
    // first generation needs the costly RSA keys.
    static const CardImage& Image(int generation)
    {
        // A function-local static, so the test CA is made once, on the first call, and both
        // generations' images are signed by it.
        static const TestCa ca = MakeTestCa();
        // Any generation of 2 or more gets the second-generation image.
        if (generation >= 2) {
            static const CardImage gen2 = MakeGen2Image(ca);
            return gen2;
        }
        static const CardImage gen1 = MakeGen1Image(ca);
        return gen1;
    }

    static std::unique_ptr<VirtualCard> NewCard(int generation)
    {
        return std::make_unique<VirtualCard>(Image(generation));
    }

    // The lambda holds the card by reference, so the returned transport and any host channel built
    // on it must not outlive the card.
    static TestHostChannel::Transport Wire(VirtualCard& card)
    {
        return [&card](const Bytes& apdu) { return card.Transmit(apdu); };
    }

    static TestHostChannel Open(VirtualCard& card, Channel channel)
    {
        return Open(card, channel, FixtureChannelKeys(channel.generation, channel.keyRef));
    }

    // The body of file D003 goes to the host as the card's serial; TryOpening puts its last 8
    // bytes into the token the same way.
    static TestHostChannel Open(VirtualCard& card, Channel channel, const ChannelKeyPair& key)
    {
        return TestHostChannel(Wire(card), channel.generation, channel.keyRef, key,
                               Image(channel.generation).FindFile("D003")->body);
    }
};

// A user key and an admin key for each generation, four parameter sets in all.
const Channel kChannels[] = {{1, kGen1UserChannelKey}, {1, kGen1AdminChannelKey}, {2, kGen2UserChannelKey},
                             {2, kGen2AdminChannelKey}};

// ---------------------------------------------------------------- known answers

TEST(CardSmCryptoTest, FirstGenerationSessionReproducesThePublicWorkedExample)
{
    // ICAO Doc 9303 Part 11: READ BINARY with Le 04 under KSenc/KSmac, SSC 887022120C06C228.
    SmSession session(1, BytesOfHex("979EC13B1CBFE9DCD01AB0FED307EAE5"), BytesOfHex("F1CB1F1FB5ADF208806B89DC579DC1F8"),
                      BytesOfHex("887022120C06C228"));
    // The worked example's protected READ BINARY: CLA 0C, a DO 97 holding Le 04, and a DO 8E MAC.
    auto command = ParseCommandApdu(BytesOfHex("0CB000000D9701048E08ED6705417E96BA5500"), false);
    ASSERT_TRUE(command);
    // Receives the status word that UnwrapCommand refuses with, so a failure prints it in hex.
    std::uint16_t refusal = 0;
    auto plain = session.UnwrapCommand(*command, refusal);
    ASSERT_TRUE(plain) << std::hex << refusal;
    EXPECT_EQ(plain->cla, 0x00);
    EXPECT_EQ(plain->ins, 0xB0);
    EXPECT_TRUE(plain->data.empty());
    // Le comes from DO 97 of the protected command and is no longer in the header.
    EXPECT_EQ(plain->Expected(), 4u);
    // The four plain response bytes come back as a DO 87 cryptogram, DO 99 with 9000, and a DO 8E
    // MAC.
    EXPECT_EQ(session.WrapResponse(0xB0, BytesOfHex("60145F01"), 0x9000),
              BytesOfHex("8709019FF0EC34F9922651990290008E08AD55CC17140B2DED"));
    // The counter advances once for the command and once for the response: …C228 becomes …C22A.
    EXPECT_EQ(session.Ssc(), BytesOfHex("887022120C06C22A"));
}

TEST(CardSmCryptoTest, CmacMatchesThePublishedExamples)
{
    // NIST SP 800-38B, the 16-byte message examples for AES-128 and AES-256.
    const Bytes message = BytesOfHex("6BC1BEE22E409F96E93D7E117393172A");
    EXPECT_EQ(SmCrypto::AesCmac(BytesOfHex("2B7E151628AED2A6ABF7158809CF4F3C"), message),
              BytesOfHex("070A16B46B4D4144F79BDD9DD04A287C"));
    EXPECT_EQ(SmCrypto::AesCmac(BytesOfHex("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4"), message),
              BytesOfHex("28A7023F452E8F82BD4BF28D8C37C35C"));
    // A whole 8-byte block still gets a full block of padding, 80 followed by seven zeros. Unpad
    // refuses data with no 80 marker before the trailing zeros and strips the marker when it is
    // there.
    EXPECT_EQ(SmCrypto::Pad(Bytes(8, 0x11), 8), Cat(Bytes(8, 0x11), BytesOfHex("8000000000000000")));
    EXPECT_FALSE(SmCrypto::Unpad(BytesOfHex("4142000000000000")));
    EXPECT_EQ(*SmCrypto::Unpad(BytesOfHex("4142800000000000")), BytesOfHex("4142"));
    // A second-generation session refuses this set of lengths: a 24-byte key, a 32-byte key and a
    // 16-byte counter.
    EXPECT_THROW(SmSession(2, Bytes(24), Bytes(32), Bytes(16)), std::invalid_argument);
}

// ---------------------------------------------------------------- channels of both generations

class ChannelTest : public SecureMessagingTest, public ::testing::WithParamInterface<Channel> {};

INSTANTIATE_TEST_SUITE_P(Fixtures, ChannelTest, ::testing::ValuesIn(kChannels),
                         [](const ::testing::TestParamInfo<Channel>& info) { return Name(info.param); });

// Reads the 260-byte file in pieces of Le E7 (231), so the second read starts at offset 231 and
// reaches the end with 29 bytes and a warning.
TEST_P(ChannelTest, OpensAndReadsAFileProtected)
{
    const Channel channel = GetParam();
    auto card = NewCard(channel.generation);
    auto host = Open(*card, channel);
    const auto before = card->ProtectedCommandCount();

    ASSERT_EQ(host.Send(0x00, 0xA4, 0x09, 0x0C, BytesOfHex("CD00CD01")).sw, 0x9000);
    const Bytes& body = Image(channel.generation).FindFile("CD00CD01")->body; // 260 bytes
    Bytes content;
    std::size_t apdus = 0;
    for (;;) {
        // The offset goes in P1 (high byte) and P2 (low byte).
        auto a = host.Send(0x00, 0xB0, static_cast<std::uint8_t>(content.size() >> 8),
                           static_cast<std::uint8_t>(content.size()), {}, 0xE7);
        apdus += host.LastApduCount();
        if (content.empty()) {
            // 231 plain bytes: 250 protected bytes on the first generation,
            // 258 on the second, which must come through GET RESPONSE.
            EXPECT_EQ(a.sw, 0x9000);
            // Worked numbers for 231 plain bytes. With 8-byte blocks the padding gives 232, plus
            // the indicator byte 233, so DO 87 takes 236, DO 99 takes 4 and DO 8E takes 10: 250
            // protected bytes, plus 2 status bytes makes 252. With 16-byte blocks it is 240 + 1 =
            // 241, giving 244 + 4 + 10 = 258, more than 256, so the answer is split over two
            // APDUs.
            EXPECT_EQ(host.LastFirstAnswerSize(), channel.generation >= 2 ? 258u : 252u);
            EXPECT_EQ(host.LastApduCount(), channel.generation >= 2 ? 2u : 1u);
        }
        content = Cat(content, a.data);
        // The loop stops at the first status other than 9000, the end-of-file warning after the
        // last 29 bytes.
        if (a.sw != 0x9000) {
            EXPECT_EQ(a.sw, 0x6282); // a warning travels protected too
            break;
        }
    }
    EXPECT_EQ(content, body);
    // Only the wrapped commands count, not GET RESPONSE.
    EXPECT_EQ(card->ProtectedCommandCount() - before, 3u);
    // The first read costs one extra APDU on the second generation, for GET RESPONSE.
    EXPECT_EQ(apdus, channel.generation >= 2 ? 3u : 2u);
}

TEST_P(ChannelTest, OrdinaryErrorsComeBackProtected)
{
    const Channel channel = GetParam();
    auto card = NewCard(channel.generation);
    auto host = Open(*card, channel);
    // Each answer passes the host's MAC and DO 99 checks.
    EXPECT_EQ(host.Send(0x00, 0xA4, 0x09, 0x0C, BytesOfHex("CD00CDEE")).sw, 0x6A82);
    auto wrong = host.Send(0x00, 0x20, 0x00, 0x01, Bytes{'9', '9', '9', '9', '9', '9'});
    // The low nibble of 63Cx holds the remaining tries, so only the high 12 bits are compared.
    EXPECT_EQ(wrong.sw & 0xFFF0, 0x63C0);
    EXPECT_EQ(host.Send(0x00, 0x20, 0x00, 0x01, Bytes{'1', '2', '3', '4', '5', '6'}).sw, 0x9000);
    // The class byte 80 marks a proprietary command; the host still protects it.
    EXPECT_EQ(host.Send(0x80, 0x81, 0x00, 0x00, {}, 0x01).data, Bytes{4}); // proprietary class 8C
    EXPECT_EQ(host.Send(0x00, 0xAA, 0x00, 0x00).sw, 0x6D00);
}

TEST_P(ChannelTest, ChainedProtectedPiecesAreCollected)
{
    const Channel channel = GetParam();
    auto card = NewCard(channel.generation);
    auto host = Open(*card, channel);
    ASSERT_EQ(host.Send(0x00, 0xA4, 0x09, 0x0C, BytesOfHex("CD00CD01")).sw, 0x9000);
    // 260 bytes is more than one protected piece carries, so Send chains it as 231 + 29.
    const Bytes written = Pattern(260, 0x21);
    // 231 + 29 bytes; every piece is acknowledged with a protected 9000.
    ASSERT_EQ(host.Send(0x00, 0xD6, 0x00, 0x00, written).sw, 0x9000);
    EXPECT_EQ(host.LastApduCount(), 2u);
    EXPECT_EQ(card->Snapshot().FindFile("CD00CD01")->body, written);

    // A protected answer of 256 plain bytes crosses in two parts on both generations.
    auto a = host.Send(0x00, 0xB0, 0x00, 0x00);
    EXPECT_EQ(a.sw, 0x9000);
    EXPECT_EQ(a.data, Bytes(written.begin(), written.begin() + 256));
    EXPECT_EQ(host.LastApduCount(), 2u);
}

// The card's reset drops the session keys, so a command wrapped under the old session gets 6882
// and no data.
TEST_P(ChannelTest, ResetAndPlainCommandsEndTheSession)
{
    const Channel channel = GetParam();
    auto card = NewCard(channel.generation);
    auto host = Open(*card, channel);
    card->Reset();
    auto after = host.Exchange(host.Wrap(0x00, 0xA4, 0x00, 0x0C, BytesOfHex("3F00")));
    EXPECT_EQ(after.sw, 0x6882);
    EXPECT_TRUE(after.data.empty());

    auto again = Open(*card, channel);
    ASSERT_EQ(again.Send(0x00, 0xA4, 0x00, 0x0C, BytesOfHex("3F00")).sw, 0x9000);
    // A plain command is answered plain and also ends the freshly opened session, as the next
    // wrapped command shows.
    EXPECT_EQ(Tx(*card, "00A4000C023F00").sw, 0x9000); // a plain command is answered plain
    EXPECT_EQ(again.Exchange(again.Wrap(0x00, 0xA4, 0x00, 0x0C, BytesOfHex("3F00"))).sw, 0x6882);
}

// ---------------------------------------------------------------- hostile commands

struct Hostile {
    const char* name;
    std::uint16_t sw;
    // Builds the raw command from the open host channel; some cases need its keys and counter to
    // make an otherwise valid wrapping.
    std::function<Bytes(TestHostChannel&)> apdu;
};

// Ten malformed protected commands. 6987 marks missing secure-messaging objects and 6988 marks
// wrong ones.
const Hostile kHostile[] = {
    {"NoMac", 0x6987, [](TestHostChannel&) { return BytesOfHex("0CA40000039701" "0000"); }},
    {"NoLe", 0x6987, [](TestHostChannel& h) { return h.WrapObjects(0x0C, 0xB0, 0x00, 0x00, {}); }},
    {"WrongMac", 0x6988,
     [](TestHostChannel& h) {
         // Le 0x10 is the last byte of the APDU, so the byte before it is the last byte of the
         // MAC.
         auto apdu = h.Wrap(0x00, 0xB0, 0x00, 0x00, {}, 0x10);
         apdu[apdu.size() - 2] ^= 0x01; // last MAC byte
         return apdu;
     }},
    {"ShortMac", 0x6988, [](TestHostChannel&) { return BytesOfHex("0CB0000009970100" "8E0401020304" "00"); }},
    {"ObjectPastTheEnd", 0x6988, [](TestHostChannel&) { return BytesOfHex("0CB0000004" "97050000" "00"); }},
    {"UnknownObject", 0x6988, [](TestHostChannel& h) { return h.WrapObjects(0x0C, 0xB0, 0x00, 0x00, BytesOfHex("810100970100")); }},
    {"CryptogramAfterLe", 0x6988,
     [](TestHostChannel& h) {
         return h.WrapObjects(0x0C, 0xD6, 0x00, 0x00, Cat(BytesOfHex("970100" "871101"), Bytes(16, 0x55)));
     }},
    {"NoPaddingIndicator", 0x6988,
     [](TestHostChannel& h) {
         return h.WrapObjects(0x0C, 0xD6, 0x00, 0x00, Cat(BytesOfHex("871102"), Cat(Bytes(16, 0x55), BytesOfHex("970100"))));
     }},
    {"NoPadding", 0x6988, [](TestHostChannel& h) { return h.WrapUnpadded(0x0C, 0xD6, 0x00, 0x00, Bytes(16, 0x41)); }},
    {"BytesAfterMac", 0x6988,
     [](TestHostChannel& h) {
         auto apdu = h.Wrap(0x00, 0xB0, 0x00, 0x00, {}, 0x10);
         // Lc is raised by one and a zero byte goes in between the MAC and Le, so the lengths stay
         // consistent and only the extra object bytes are wrong.
         apdu[4] = static_cast<std::uint8_t>(apdu[4] + 1);
         apdu.insert(apdu.end() - 1, 0x00);
         return apdu;
     }},
};

struct HostileCase {
    Channel channel;
    Hostile hostile;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << Name(c.channel) << c.hostile.name; }

class HostileCommandTest : public SecureMessagingTest, public ::testing::WithParamInterface<HostileCase> {};

// Crosses every hostile command with each generation's user channel: 2 × 10 = 20 cases.
std::vector<HostileCase> HostileCases()
{
    std::vector<HostileCase> cases;
    for (int generation : {1, 2})
        for (const auto& h : kHostile)
            cases.push_back({{generation, generation >= 2 ? kGen2UserChannelKey : kGen1UserChannelKey}, h});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileCommandTest, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return Name(info.param.channel) + info.param.hostile.name;
                         });

TEST_P(HostileCommandTest, IsRefusedPlainAndEndsTheSession)
{
    const auto& c = GetParam();
    auto card = NewCard(c.channel.generation);
    auto host = Open(*card, c.channel);
    ASSERT_EQ(host.Send(0x00, 0xA4, 0x09, 0x0C, BytesOfHex("CD00CD01")).sw, 0x9000);
    const Bytes before = card->Snapshot().FindFile("CD00CD01")->body;

    // Sent raw with Tx, so the host never checks the answer; the card has to answer plain with the
    // status alone.
    auto refused = Tx(*card, c.hostile.apdu(host));
    EXPECT_EQ(refused.sw, c.hostile.sw);
    EXPECT_TRUE(refused.data.empty());
    // The refused command must not reach the file: its body stays as it was before.
    EXPECT_EQ(card->Snapshot().FindFile("CD00CD01")->body, before);
    // The session is gone: a well-formed protected command finds none.
    EXPECT_EQ(Tx(*card, host.Wrap(0x00, 0xB0, 0x00, 0x00, {}, 0x10)).sw, 0x6882);
}

// ---------------------------------------------------------------- opening refused

struct Opening {
    // When false, no MSE SET is sent before the challenge.
    bool environment = true;
    std::uint8_t keyRef = 0;     // 0: the fixture's user key
    Bytes algorithm;             // empty: the generation's own
    // SIZE_MAX skips GET CHALLENGE and leaves an all-zero challenge in the token.
    std::size_t challenge = 0;   // 0: the generation's length; SIZE_MAX: no GET CHALLENGE
    // Protects the token with the admin pair instead of the user pair.
    bool wrongKey = false;
    // Flips the first byte of the challenge that is echoed in the token.
    bool wrongEcho = false;
    bool cutData = false;         // MAC shorter than the card accepts
    // On success, sends the same authentication APDU a second time.
    bool replay = false;
};

// Runs the opening step by step; the first status word other than 9000.
std::uint16_t TryOpening(VirtualCard& card, const CardImage& image, int generation, const Opening& o)
{
    const bool aes = generation >= 2;
    // A zero keyRef picks the fixture's user key for the generation.
    const std::uint8_t ref = o.keyRef != 0 ? o.keyRef : (aes ? kGen2UserChannelKey : kGen1UserChannelKey);
    if (o.environment) {
        Bytes algorithm = !o.algorithm.empty() ? o.algorithm : (aes ? BytesOfHex("FF40108C") : BytesOfHex("8C"));
        // Tag 80 holds the algorithm reference and tag 83 holds the key reference.
        Bytes data = Cat(Cat(Bytes{0x80, static_cast<std::uint8_t>(algorithm.size())}, algorithm), {0x83, 0x01, ref});
        // MSE SET with P1-P2 C1 A4, sending the authentication template.
        auto r = Tx(card, Cat(Cat(BytesOfHex("0022C1A4"), {static_cast<std::uint8_t>(data.size())}), data));
        if (r.sw != 0x9000)
            return r.sw;
    }
    // r is the challenge length: 16 bytes with AES, 8 without.
    const std::size_t r = aes ? 16 : 8;
    Bytes challenge(r, 0x00);
    if (o.challenge != SIZE_MAX) {
        const std::size_t n = o.challenge != 0 ? o.challenge : r;
        challenge = Tx(card, Bytes{0x00, 0x84, 0x00, 0x00, static_cast<std::uint8_t>(n)}).data;
        // Trims or zero-pads a challenge of the other generation's length so the token keeps its
        // layout. The card is still expected to refuse with 6985.
        challenge.resize(r);
    }
    if (o.wrongEcho)
        challenge[0] ^= 0xFF;
    const Bytes& serial = image.FindFile("D003")->body;
    // Token layout: r bytes of 11, 8 bytes of 22, the challenge, the last 8 bytes of the serial,
    // then 32 bytes of 33. That is 64 bytes on generation 1 and 80 on generation 2.
    Bytes token = Cat(Cat(Cat(Cat(Bytes(r, 0x11), Bytes(8, 0x22)), challenge), Bytes(serial.end() - 8, serial.end())),
                      Bytes(32, 0x33));
    ChannelKeyPair key = FixtureChannelKeys(generation, aes ? kGen2UserChannelKey : kGen1UserChannelKey);
    if (o.wrongKey)
        key = FixtureChannelKeys(generation, aes ? kGen2AdminChannelKey : kGen1AdminChannelKey);
    Bytes data = TestHostChannel::ProtectToken(generation, key, token);
    // Removes 1 byte on generation 1 and 9 on generation 2 from the end of the protected data; the
    // card is expected to answer 6700.
    if (o.cutData)
        data.resize(data.size() - (aes ? 9 : 1));
    const Bytes apdu = Cat(Cat(BytesOfHex("00820000"), {static_cast<std::uint8_t>(data.size())}), data);
    auto answer = Tx(card, apdu);
    // The second send reuses a challenge that was already consumed, and the expected status is
    // 6985.
    if (o.replay && answer.sw == 0x9000)
        answer = Tx(card, apdu);
    return answer.sw;
}

struct Refusal {
    const char* name;
    std::function<void(Opening&, bool aes)> fault;
    std::uint16_t sw;
};

// Each fault changes one field of a default Opening. The status expected is the first one other
// than 9000 that TryOpening meets.
const Refusal kRefusals[] = {
    {"unknown key", [](Opening& o, bool) { o.keyRef = 0x33; }, 0x6A88},
    {"wrong algorithm", [](Opening& o, bool aes) { o.algorithm = aes ? BytesOfHex("FF40104C") : BytesOfHex("8D"); }, 0x6A80},
    {"no environment", [](Opening& o, bool) { o.environment = false; }, 0x6985},
    {"no challenge", [](Opening& o, bool) { o.challenge = SIZE_MAX; }, 0x6985},
    {"challenge of the other generation", [](Opening& o, bool aes) { o.challenge = aes ? 8 : 16; }, 0x6985},
    {"other key", [](Opening& o, bool) { o.wrongKey = true; }, 0x6300},
    {"challenge not echoed", [](Opening& o, bool) { o.wrongEcho = true; }, 0x6300},
    {"MAC cut short", [](Opening& o, bool) { o.cutData = true; }, 0x6700},
    {"challenge used twice", [](Opening& o, bool) { o.replay = true; }, 0x6985},
};

TEST_F(SecureMessagingTest, OpeningIsRefusedWithTheStatusOfTheFault)
{
    for (int generation : {1, 2}) {
        for (const auto& r : kRefusals) {
            Opening opening;
            // The bool tells the fault whether this is the AES generation.
            r.fault(opening, generation >= 2);
            auto card = NewCard(generation);
            EXPECT_EQ(TryOpening(*card, Image(generation), generation, opening), r.sw)
                << "generation " << generation << ": " << r.name;
        }
        // The well-formed run of the same helper opens a session.
        auto card = NewCard(generation);
        EXPECT_EQ(TryOpening(*card, Image(generation), generation, Opening{}), 0x9000);
    }
}

TEST_F(SecureMessagingTest, OpeningWithTheWrongKeysFailsOnTheHostToo)
{
    auto card = NewCard(1);
    // The host checks the card's answer to the opening as well and throws when the keys differ
    // from the card's.
    EXPECT_THROW(Open(*card, {1, kGen1UserChannelKey}, FixtureChannelKeys(1, kGen1AdminChannelKey)), std::runtime_error);
    auto gen2 = NewCard(2);
    EXPECT_THROW(Open(*gen2, {2, kGen2AdminChannelKey}, FixtureChannelKeys(2, kGen2UserChannelKey)), std::runtime_error);
}

// ---------------------------------------------------------------- keys, lengths, images

TEST_F(SecureMessagingTest, ConfiguredDeviceKeyOpensTheChannelAndNeverLeavesTheCard)
{
    // The blank-card configuration writes SDO.DevUser with PUT DATA: create, then the keys.
    VirtualCard card(MakeBlankImage());
    const ChannelKeyPair key{Pattern(16, 0x40), Pattern(16, 0x90)};
    // Wraps the value as 70 { BF8A0C { template } } and sends it with PUT DATA 00DB3FFF and a
    // one-byte Lc.
    auto putData = [&card](std::uint32_t templateTag, const Bytes& value) {
        const Bytes put = EncodeTlv(0x70, EncodeTlv(0xBF8A0C, EncodeTlv(templateTag, value)));
        return Tx(card, Cat(Cat(BytesOfHex("00DB3FFF"), {static_cast<std::uint8_t>(put.size())}), put)).sw;
    };
    // The A0 template creates the object; it carries the access rule and an 80 with 00 10, a
    // 16-byte key.
    ASSERT_EQ(putData(0xA0, BytesOfHex("9A01039B0103A1118C0FABFF03A6A6ABFF04FFA7ABFF05FFAD80020010")), 0x9000);
    // The A2 template carries the two key values, 90 and 91, each 16 bytes to match the created
    // length.
    ASSERT_EQ(putData(0xA2, Cat(EncodeTlv(0x90, key.mac), EncodeTlv(0x91, key.enc))), 0x9000);

    auto shown = Tx(card, "00CB3FFF0A4D087006BF8A0C02A28000");
    ASSERT_EQ(shown.sw, 0x9000);
    // GET DATA shows the A2 template with empty content: the key values never come back out.
    EXPECT_EQ(shown.data, BytesOfHex("7006BF8A0C02A200"));
    EXPECT_EQ(Tx(card, "00CB3FFF0A4D087006BF8A0C02A08000").sw, 0x9000);

    // Opens a generation 1 channel with reference 0C and the keys just written.
    TestHostChannel host([&card](const Bytes& apdu) { return card.Transmit(apdu); }, 1, 0x0C, key,
                         card.Snapshot().FindFile("D003")->body);
    EXPECT_EQ(host.Send(0x00, 0xA4, 0x00, 0x0C, BytesOfHex("3F00")).sw, 0x9000);
}

TEST_F(SecureMessagingTest, ExtendedLengthsOnlyOnTheSecondGeneration)
{
    for (int generation : {1, 2}) {
        auto card = NewCard(generation);
        ASSERT_EQ(Tx(*card, "00A4090C04CD00CD01").sw, 0x9000);
        // An extended Le of 01 04 asks for all 260 bytes; only the second generation accepts it.
        auto extended = Tx(*card, "00B0000000" "0104");
        if (generation == 1) {
            EXPECT_EQ(extended.sw, 0x6700);
        } else {
            EXPECT_EQ(extended.sw, 0x9000);
            EXPECT_EQ(extended.data.size(), 260u);
        }
    }
    // A second-generation protected command of 224 data bytes takes the
    // extended form (Lc 00 01 01, Le 00 00).
    auto card = NewCard(2);
    auto host = Open(*card, {2, kGen2UserChannelKey});
    ASSERT_EQ(host.Send(0x00, 0xA4, 0x09, 0x0C, BytesOfHex("CD00CD01")).sw, 0x9000);
    const Bytes apdu = host.Wrap(0x00, 0xD6, 0x00, 0x00, Pattern(224, 0x05));
    // Bytes 4 to 6 are the extended Lc, a zero byte followed by two length bytes.
    EXPECT_EQ(Bytes(apdu.begin() + 4, apdu.begin() + 7), BytesOfHex("000101"));
    EXPECT_EQ(Bytes(apdu.end() - 2, apdu.end()), BytesOfHex("0000"));
    auto answer = host.Exchange(apdu);
    EXPECT_EQ(host.Unwrap(answer.data, answer.sw).sw, 0x9000);
    auto body = card->Snapshot().FindFile("CD00CD01")->body;
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 224), Pattern(224, 0x05));
}

TEST_F(SecureMessagingTest, ImagesKeepTheChannelKeys)
{
    for (int generation : {1, 2}) {
        // Serializes and parses each image back, so the channel keys survive the round trip.
        const auto back = ParseCardImage(SerializeCardImage(Image(generation)));
        for (std::uint8_t ref : generation >= 2 ? std::vector<std::uint8_t>{kGen2UserChannelKey, kGen2AdminChannelKey}
                                                : std::vector<std::uint8_t>{kGen1UserChannelKey, kGen1AdminChannelKey}) {
            auto keys = back.ChannelKeysOf(ref);
            ASSERT_TRUE(keys);
            const auto expected = FixtureChannelKeys(generation, ref);
            EXPECT_EQ(keys->enc, expected.enc);
            EXPECT_EQ(keys->mac, expected.mac);
        }
        // A reference with no key gives an empty result.
        EXPECT_FALSE(back.ChannelKeysOf(0x33));
    }
    // A first-generation reference asked for under generation 2 throws.
    EXPECT_THROW(FixtureChannelKeys(2, kGen1UserChannelKey), std::invalid_argument);
}

} // namespace
