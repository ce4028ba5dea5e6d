// Second-generation secure messaging against the card's side written on
// OpenSSL's AES and CMAC (SmPeer): shapes of wrapped commands with the
// extended length form, and answers good and hostile.

#include "SmPeer.h"

#include "Terminal/SecureChannel/EidGen2SecureChannel.h"
#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Dov::Ziruvorozo::Terminal;
using Testing::CatchTerminal;
using Testing::Hex;
using Testing::HexText;

namespace {

// KEnc and KMac are 32 bytes each, so a default Pair runs with the longer keys. Ssc is 16 bytes,
// the only counter length the constructor takes.
const bytes KEnc = Hex("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4");
const bytes KMac = Hex("2B7E151628AED2A6ABF7158809CF4F3C762E7160F38B4DA56A784D9045190CFE");
// Ssc ends in 0x41. After the first wrap the card side holds 0x42, which
// CommandWithoutDataIsLeMacAndLe reads back.
const bytes Ssc = Hex("00000000000000000000000000000041");

// Byte i is (i * 13 + 5) mod 256, for example 05 12 1F when n = 3. Because the data is not
// constant, a dropped or shifted byte shows up in the comparison.
bytes Filled(std::size_t n)
{
    bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return data;
}

// Demands SecureChannelCorrupt, the exact message and empty details. If the code differs, what()
// is printed to show the actual error.
void ExpectChannelError(const TerminalException& e, const std::string& message)
{
    EXPECT_EQ(ErrorCode::SecureChannelCorrupt, e.code) << e.what();
    EXPECT_EQ(message, e.message);
    EXPECT_TRUE(e.details.empty());
}

// Both sides start from the same keys and counter. Each wrap on the channel must be met by exactly
// one Open on the card for the two to stay in step.
struct Pair {
    explicit Pair(const bytes& kEnc = KEnc, const bytes& kMac = KMac)
        : channel(kEnc, kMac, Ssc), card(kEnc, kMac, Ssc)
    {
    }
    // One command out, so the answer comes under the next counter.
    void Exchange() { card.Open(channel.WrapCommand(MakeApdu(0x00, 0xB0, 0, 0, {}, 0x00))); }

    EidGen2SecureChannel channel;
    SmPeer::Gen2Card card;
};

} // namespace

TEST(EidGen2SecureChannelWrap, CommandWithoutDataIsLeMacAndLe)
{
    Pair p;
    const ApduCommand wrapped = p.channel.WrapCommand(MakeApdu(0x00, 0xA4, 0x04, 0x00, {}, 0x00));
    EXPECT_EQ(0x0C, wrapped.cla);
    // isRaw is set: the wrapped command carries its own Lc and Le inside data, as the checks on
    // the first and last bytes show.
    EXPECT_TRUE(wrapped.isRaw);
    // 15 bytes = Lc (1) + DO 97 carrying Le (3) + DO 8E tag, length and 8-byte MAC (10) + Le (1).
    // Lc 0x0D = 13 covers the two objects.
    ASSERT_EQ(15u, wrapped.data.size());
    const std::string body = HexText(wrapped.data);
    // The first 12 hex digits are six bytes: Lc, DO 97 with Le 00, and the tag and length of DO
    // 8E. Digits 12 to 27 hold the MAC, which is not fixed here.
    EXPECT_EQ("0D" "970100" "8E08", body.substr(0, 12));
    // From digit 28 on, only the trailing Le byte remains.
    EXPECT_EQ("00", body.substr(28));
    // The card checks the MAC under the counter + 1: the first wrap used it.
    EXPECT_TRUE(p.card.Open(wrapped).macOk);
    EXPECT_EQ("00000000000000000000000000000042", HexText(p.card.Ssc()));
}

TEST(EidGen2SecureChannelWrap, ShapesOfTheProtectedCommand)
{
    struct Case {
        const char* name;
        std::uint8_t ins;
        std::size_t dataLength;
        const char* start; // Lc and the data object's header
        std::size_t cryptogram;
        bool extended;
    };
    // Traced for the first case: 5 bytes pad to one 16-byte block, DO 87 length 0x11 = indicator +
    // 16, and Lc 0x20 = 32 = 3 (87 11 01) + 16 + 3 (DO 97) + 10 (DO 8E). At 224 bytes the
    // cryptogram is 240, so Lc would be 4 + 240 + 13 = 257, which no longer fits one byte; Lc then
    // becomes 00 01 01 and Le 00 00.
    const Case cases[] = {
        {"even INS: DO 87", 0xB0, 5, "20" "871101", 16, false},
        {"odd INS: DO 85", 0xB1, 5, "1F" "8510", 16, false},
        {"15 bytes pad to 16", 0xD6, 15, "20" "871101", 16, false},
        {"16 bytes pad to 32", 0xD6, 16, "30" "872101", 32, false},
        {"223 bytes: the largest short form", 0xD6, 223, "F1" "8781E101", 224, false},
        {"224 bytes: extended length", 0xD6, 224, "000101" "8781F101", 240, true},
        {"231 bytes", 0xD6, 231, "000101" "8781F101", 240, true},
        {"odd INS, extended", 0xB1, 230, "000100" "8581F0", 240, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        const bytes data = Filled(c.dataLength);
        // CLA 0x10 carries the chaining bit, which must survive the secure-messaging bits being
        // set.
        const ApduCommand wrapped = p.channel.WrapCommand(MakeApdu(0x10, c.ins, 0x01, 0x02, data, 0x00));
        EXPECT_EQ(0x1C, wrapped.cla) << "chaining bit kept";
        const std::string body = HexText(wrapped.data);
        const std::string start = c.start;
        EXPECT_EQ(start, body.substr(0, start.size()));
        const std::size_t lcSize = c.extended ? 3 : 1;
        // start holds Lc plus the object header, so dropping Lc's bytes leaves only the header.
        // For 87 11 01 with a 16-byte cryptogram that gives 3 + 16 = 19.
        const std::size_t objectLength = start.size() / 2 - lcSize + c.cryptogram;
        // 13 is DO 97 (3) plus DO 8E (10), and the last term is Le: one byte in short form, two in
        // extended. The first case totals 1 + 19 + 13 + 1 = 34.
        EXPECT_EQ(lcSize + objectLength + 13 + (c.extended ? 2 : 1), wrapped.data.size());
        EXPECT_EQ(c.extended ? "0000" : "00", body.substr(body.size() - (c.extended ? 4 : 2)));

        // The card side must both verify the MAC and recover the plain data, so padding,
        // encryption and the MAC input all have to match the card's.
        const SmPeer::Opened opened = p.card.Open(wrapped);
        EXPECT_TRUE(opened.macOk);
        EXPECT_EQ(HexText(data), HexText(opened.data));
    }
}

TEST(EidGen2SecureChannelWrap, TooLongDataIsRefusedBeforeTheCounterMoves)
{
    Pair p;
    // The refusal must leave the counter where it was. The next wrap is checked by a card that has
    // seen no command, so a moved counter would fail its MAC.
    ExpectChannelError(CatchTerminal([&] { p.channel.WrapCommand(MakeApdu(0x00, 0xD6, 0, 0, Filled(232))); }),
                       "Data to long for wrapping.");
    EXPECT_TRUE(p.card.Open(p.channel.WrapCommand(MakeApdu(0x00, 0xD6, 0, 0, Filled(231)))).macOk);
    // 231 is both the largest length accepted just above and the limit the channel reports.
    EXPECT_EQ(231, p.channel.GetMaxDataLength());
}

TEST(EidGen2SecureChannel, KeyLengthsChooseTheAlgorithms)
{
    const bytes k16 = Hex("000102030405060708090A0B0C0D0E0F");
    // All four pairings of 16- and 32-byte keys are tried, so KEnc and KMac choose their
    // algorithms independently.
    const std::pair<bytes, bytes> keys[] = {{k16, k16}, {KEnc, k16}, {k16, KMac}, {KEnc, KMac}};
    for (const auto& [kEnc, kMac] : keys) {
        SCOPED_TRACE(std::to_string(kEnc.size()) + "/" + std::to_string(kMac.size()));
        Pair p(kEnc, kMac);
        const SmPeer::Opened opened = p.card.Open(p.channel.WrapCommand(MakeApdu(0, 0xD6, 0, 0, Filled(40))));
        EXPECT_TRUE(opened.macOk);
        EXPECT_EQ(HexText(Filled(40)), HexText(opened.data));
        // The answer is protected and unwrapped in the same pair after the command, so it runs
        // under the counter that the command advanced.
        EXPECT_EQ(HexText(Filled(70)), HexText(p.channel.UnwrapResponse(p.card.Protect(Filled(70), 0x9000)).data));
    }
}

TEST(EidGen2SecureChannel, ConstructorAndCounterChecks)
{
    // These errors must be InvalidArgument, not SecureChannelCorrupt, with the exact message.
    const auto invalid = [](auto call, const std::string& message) {
        const TerminalException e = CatchTerminal(call);
        EXPECT_EQ(ErrorCode::InvalidArgument, e.code);
        EXPECT_EQ(message, e.message);
    };
    // 24 bytes lies between the two accepted lengths, so this checks that only 16 and 32 pass
    // rather than a range.
    invalid([] { EidGen2SecureChannel(bytes(24), KMac, Ssc); }, "KEnc must be 16 or 32 bytes long.");
    invalid([] { EidGen2SecureChannel(KEnc, bytes(), Ssc); }, "KMac must be 16 or 32 bytes long.");
    invalid([] { EidGen2SecureChannel(KEnc, KMac, bytes(8)); }, "SSC must be 16 bytes long.");
    EidGen2SecureChannel channel(KEnc, KMac, Ssc);
    // SetSsc applies the same 16-byte rule as the constructor.
    invalid([&] { channel.SetSsc(bytes(15)); }, "SSC must be 16 bytes long.");
}

TEST(EidGen2SecureChannelUnwrap, GoodAnswers)
{
    struct Case {
        const char* name;
        std::size_t dataLength;
        std::uint16_t sw;
        bool odd;
        bool withStatus;
        std::size_t protectedLength;
    };
    // protectedLength traced. Status only: DO 99 (4) + DO 8E (10) = 14. One byte pads to 16: 87 11
    // 01 (3) + 16 + 14 = 33. 224 bytes pad to 240 under the four-byte header 87 81 F1 01: 4 + 240
    // + 14 = 258. 30 bytes in DO 85 pad to 32 under 85 20: 2 + 32 + 14 = 48.
    const Case cases[] = {
        {"status and MAC only", 0, 0x9000, false, true, 14},
        {"a protected error", 0, 0x6A82, false, true, 14},
        {"MAC only", 0, 0x9000, false, false, 10},
        {"one byte", 1, 0x9000, false, true, 33},
        {"a whole block pads to two", 16, 0x9000, false, true, 49},
        {"223 bytes", 223, 0x9000, false, true, 242},
        {"224 bytes are 258 protected bytes", 224, 0x9000, false, true, 258},
        {"231 bytes", 231, 0x6282, false, true, 258},
        {"odd INS answers in DO 85", 30, 0x9000, true, true, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        // One command goes out first, so the answer is protected under the next counter value, as
        // on a live card.
        p.Exchange();
        const bytes data = Filled(c.dataLength);
        // With withStatus false, DO 99 is left out and only the 10-byte MAC object remains. The
        // unwrapped status must then still equal the answer's own sw.
        const ApduResponse answer = p.card.Protect(data, c.sw, c.odd, c.withStatus);
        EXPECT_EQ(c.protectedLength, answer.data.size());
        const ApduResponse plain = p.channel.UnwrapResponse(answer);
        EXPECT_EQ(c.sw, plain.sw);
        EXPECT_EQ(HexText(data), HexText(plain.data));
    }
}

TEST(EidGen2SecureChannelUnwrap, HostileAnswersRaiseClearErrors)
{
    using SmPeer::Cat;
    using Gen2Card = SmPeer::Gen2Card;
    // Messages are compared exactly, so a change of wording in the channel fails these cases.
    const std::string mandatory = "Unwrap error. D08E is mandatory.";
    const std::string wrongMac = "Unwrap error. Wrong MAC in the APDU response.";
    const std::string overrun = "Unwrap error. Response data objects exceed the response.";
    const std::string padding = "Unwrap error. Invalid padding in the APDU response.";
    const std::string cryptogramLength = "Unwrap error. Invalid cryptogram length.";
    struct Case {
        const char* name;
        std::function<ApduResponse(Gen2Card&)> answer;
        std::string message;
    };
    // Forged plain answers, plain data and a DO 99 placed ahead of DO 87 all end in the
    // mandatory-MAC message. A 4-byte DO 8E counts as a wrong MAC rather than a missing one. A DO
    // 8E whose length runs past the answer is an overrun.
    const Case cases[] = {
        {"a forged plain 9000", [](Gen2Card&) { return ApduResponse{0x9000, {}}; }, mandatory},
        {"a forged plain warning", [](Gen2Card&) { return ApduResponse{0x6282, {}}; }, mandatory},
        {"plain data with 9000", [](Gen2Card&) { return ApduResponse{0x9000, Hex("41424344")}; }, mandatory},
        {"DO 99 before DO 87", [](Gen2Card&) { return ApduResponse{0x9000, Hex("99029000" "870201AA" "8E08")}; },
         mandatory},
        {"wrong MAC",
         [](Gen2Card& card) {
             ApduResponse r = card.Protect(Filled(4), 0x9000);
             // Flipping the last byte alters the MAC itself.
             r.data.back() ^= 0x01;
             return r;
         },
         wrongMac},
        {"data changed under the MAC",
         [](Gen2Card& card) {
             ApduResponse r = card.Protect(Filled(4), 0x9000);
             // Index 5 lies inside the cryptogram, which starts after 87 11 01, so the data no
             // longer matches the MAC.
             r.data[5] ^= 0x80;
             return r;
         },
         wrongMac},
        {"replayed answer (old counter)",
         [](Gen2Card& card) {
             // Resetting the card's counter to the start makes it protect under a value the
             // channel has already passed, so the MAC cannot match.
             card.SetSsc(Ssc);
             return card.Protect(Filled(4), 0x9000);
         },
         wrongMac},
        {"DO 8E of 4 bytes", [](Gen2Card&) { return ApduResponse{0x9000, Hex("99029000" "8E0401020304")}; },
         wrongMac},
        {"DO 8E cut short", [](Gen2Card&) { return ApduResponse{0x9000, Hex("99029000" "8E080102")}; }, overrun},
        {"DO 87 longer than the answer",
         [](Gen2Card&) { return ApduResponse{0x9000, Hex("8782FFFF01" "99029000" "8E080102030405060708")}; }, overrun},
        {"DO 87 length byte taken as a length", [](Gen2Card&) { return ApduResponse{0x9000, Hex("87F001")}; },
         overrun},
        {"DO 99 cut short", [](Gen2Card&) { return ApduResponse{0x9000, Hex("9902")}; }, overrun},
        {"truncated protected answer",
         [](Gen2Card& card) {
             // 100 bytes pad to 112, giving 3 + 112 + 14 = 129 bytes. Cutting to 60 ends inside DO
             // 87, whose stated length then runs past the answer.
             ApduResponse r = card.Protect(Filled(100), 0x9000);
             r.data.resize(60);
             return r;
         },
         overrun},
        {"outer status not the protected one",
         [](Gen2Card& card) {
             // Protect puts 6982 inside DO 99, and only the outer status is replaced; the mismatch
             // must be caught.
             ApduResponse r = card.Protect({}, 0x6982);
             r.sw = 0x9000;
             return r;
         },
         "Unwrap error. Response status word differs from the protected one."},
        {"DO 99 of one byte", [](Gen2Card& card) { return card.Seal(Hex("990190"), 0x9000); },
         "Unwrap error. Response status word differs from the protected one."},
        {"cryptogram not whole blocks",
         [](Gen2Card& card) { return card.Seal(Hex("870601" "0011223344" "99029000"), 0x9000); }, cryptogramLength},
        {"DO 87 without indicator", [](Gen2Card& card) { return card.Seal(Hex("8700" "99029000"), 0x9000); },
         cryptogramLength},
        {"no padding in the plaintext",
         [](Gen2Card& card) {
             // 16 plain bytes without the 80 marker are encrypted as they stand, so the decrypted
             // block has no padding.
             const bytes c = card.NextCryptogram(Filled(16));
             return card.Seal(Cat(Cat(Hex("871101"), c), Hex("99029000")), 0x9000);
         },
         padding},
        {"data after the padding",
         [](Gen2Card& card) {
             // The 80 marker is followed by a non-zero byte, 42, so the tail is not padding.
             const bytes c = card.NextCryptogram(Hex("41804200000000000000000000000000"));
             return card.Seal(Cat(Cat(Hex("871101"), c), Hex("99029000")), 0x9000);
         },
         padding},
        {"padding longer than a block",
         [](Gen2Card& card) {
             // 41 80 followed by 30 zero bytes spans two blocks, padding longer than one block.
             bytes plain = Hex("4180");
             plain.resize(32, 0x00);
             const bytes c = card.NextCryptogram(plain);
             return card.Seal(Cat(Cat(Hex("872101"), c), Hex("99029000")), 0x9000);
         },
         padding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh pair and one exchange, so every answer is judged under the same
        // counter.
        Pair p;
        p.Exchange();
        const ApduResponse answer = c.answer(p.card);
        ExpectChannelError(CatchTerminal([&] { p.channel.UnwrapResponse(answer); }), c.message);
    }
}

TEST(EidGen2SecureChannelUnwrap, UnprotectedErrorEndsTheSession)
{
    // These status words arrive without DO 8E or DO 99. The channel passes them through but closes
    // the session.
    for (const std::uint16_t sw : {0x6987, 0x6988, 0x6700}) {
        SCOPED_TRACE(sw);
        Pair p;
        p.Exchange();
        const ApduResponse plain = p.channel.UnwrapResponse(ApduResponse{sw, {}});
        EXPECT_EQ(sw, plain.sw);
        EXPECT_TRUE(p.channel.SessionEnded());
        // Once the session has ended, even a command with no data is refused.
        ExpectChannelError(CatchTerminal([&] { p.channel.WrapCommand(MakeApdu(0x00, 0xB0, 0, 0, {}, 0x00)); }),
                           "Secure channel session has ended.");
    }
}
