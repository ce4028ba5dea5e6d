// First-generation secure messaging: the public ICAO Doc 9303 Part 11
// worked example, the shapes of wrapped commands, and answers good and hostile.

#include "SmPeer.h"

#include "Terminal/SecureChannel/EidSecureChannel.h"
#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Dov::Ziruvorozo::Terminal;
using Testing::CatchTerminal;
using Testing::Hex;
using Testing::HexText;

namespace {

// ICAO Doc 9303 Part 11, worked example of secure messaging.
const bytes IcaoKEnc = Hex("979EC13B1CBFE9DCD01AB0FED307EAE5");
// IcaoKMac and IcaoSsc complete the worked-example inputs. The counter is 8 bytes, the only length
// the first generation takes.
const bytes IcaoKMac = Hex("F1CB1F1FB5ADF208806B89DC579DC1F8");
const bytes IcaoSsc = Hex("887022120C06C228");

// These 16-byte keys and the 8-byte Ssc, which ends in 0x10, drive every test outside the worked
// example.
const bytes KEnc = Hex("0123456789ABCDEFFEDCBA9876543210");
const bytes KMac = Hex("00112233445566778899AABBCCDDEEFF");
const bytes Ssc = Hex("0000000000000010");

// Builds a response from hex data and a status word, for answers written out by hand rather than
// protected by the card side.
ApduResponse Answer(const std::string& dataHex, std::uint16_t sw)
{
    return ApduResponse{sw, Hex(dataHex)};
}

void ExpectChannelError(const TerminalException& e, const std::string& message)
{
    // Demands SecureChannelCorrupt, the exact message and empty details. If the code differs,
    // what() shows the actual error.
    EXPECT_EQ(ErrorCode::SecureChannelCorrupt, e.code) << e.what();
    EXPECT_EQ(message, e.message);
    EXPECT_TRUE(e.details.empty());
}

// Byte i is (i * 7 + 1) mod 256, for example 01 08 0F when n = 3, so a shifted byte shows in the
// comparison.
bytes Filled(std::size_t n)
{
    bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return data;
}

// A channel and the card's side of it, in step.
struct Pair {
    // Each wrap must be met by one Open on the card, as the unwrap tests do before protecting an
    // answer.
    EidSecureChannel channel{KEnc, KMac, Ssc};
    SmPeer::Gen1Card card{KEnc, KMac, Ssc};
};

} // namespace

TEST(EidSecureChannelIcao, ReadBinaryWrapsAndUnwrapsAsTheWorkedExample)
{
    EidSecureChannel channel(IcaoKEnc, IcaoKMac, IcaoSsc);
    // READ BINARY with Le 4 under the example's keys and counter; the expected bytes are the
    // example's own.
    const ApduCommand wrapped = channel.WrapCommand(MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, 0x04));
    EXPECT_EQ(0x0C, wrapped.cla);
    EXPECT_EQ(0xB0, wrapped.ins);
    // Unlike the second generation, isRaw stays unset: Le remains in the header and data holds
    // only the objects.
    EXPECT_FALSE(wrapped.isRaw);
    EXPECT_EQ(0x04, wrapped.le);
    // DO 97 carries Le 04, followed by DO 8E with the 8-byte MAC. There is no DO 87 because the
    // command has no data.
    EXPECT_EQ("970104" "8E08" "ED6705417E96BA55", HexText(wrapped.data));

    // The answer holds DO 87 with 8 bytes of cryptogram, DO 99 with 9000, and DO 8E. Unwrapping
    // must recover four plain bytes and the status.
    const ApduResponse plain =
        channel.UnwrapResponse(Answer("8709019FF0EC34F9922651" "99029000" "8E08AD55CC17140B2DED", 0x9000));
    EXPECT_EQ(0x9000, plain.sw);
    EXPECT_EQ("60145F01", HexText(plain.data));
}

TEST(EidSecureChannelIcao, SelectDataEncryptsAsTheWorkedExample)
{
    // The example's SELECT of EF.COM; the cryptogram does not depend on the counter.
    EidSecureChannel channel(IcaoKEnc, IcaoKMac, IcaoSsc);
    const ApduCommand wrapped = channel.WrapCommand(MakeApdu(0x00, 0xA4, 0x02, 0x0C, Hex("011E"), 0x00));
    // The first 11 bytes are DO 87: tag, length 09, indicator 01, and the 8-byte cryptogram of the
    // two data bytes padded to one block.
    EXPECT_EQ("8709016375432908C044F6", HexText(bytes(wrapped.data.begin(), wrapped.data.begin() + 11)));
}

TEST(EidSecureChannelWrap, ShapesOfTheProtectedCommand)
{
    struct Case {
        const char* name;
        std::uint8_t ins;
        std::size_t dataLength;
        const char* objectHeader; // the data object's tag, length and indicator
        std::size_t cryptogram;
    };
    // Traced: 7 bytes pad to 8 under 87 09 01, so data is 3 + 8 + 13 = 24 bytes. 231 bytes pad to
    // 232 under 87 81 E9 01, giving 4 + 232 + 13 = 249, which still fits a one-byte Lc. DO 85 has
    // no indicator byte, so 200 bytes give 85 81 D0 and 208.
    const Case cases[] = {
        {"no data", 0xB0, 0, "", 0},
        {"odd INS carries DO 85", 0xB1, 3, "8508", 8},
        {"7 bytes pad to 8", 0xD6, 7, "870901", 8},
        {"8 bytes pad to 16", 0xD6, 8, "871101", 16},
        {"231 bytes fill one short APDU", 0xD6, 231, "8781E901", 232},
        {"odd INS with long data", 0x2B, 200, "8581D0", 208},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        const bytes data = Filled(c.dataLength);
        // CLA 0x80 must come out as 0x8C, and P1 and P2 must be unchanged, so marking adds bits
        // without clearing the class's own.
        const ApduCommand wrapped = p.channel.WrapCommand(MakeApdu(0x80, c.ins, 0x12, 0x34, data, 0x00));
        EXPECT_EQ(0x8C, wrapped.cla);
        EXPECT_EQ(0x12, wrapped.p1);
        EXPECT_EQ(0x34, wrapped.p2);
        const std::string body = HexText(wrapped.data);
        const std::string header = c.objectHeader;
        EXPECT_EQ(header, body.substr(0, header.size()));
        // Lc is not in data here, so the object is just header plus cryptogram. The 3 + 10 adds DO
        // 97 and DO 8E.
        const std::size_t objectLength = header.size() / 2 + c.cryptogram;
        EXPECT_EQ(objectLength + 3 + 10, wrapped.data.size());
        // DO 97 and the start of DO 8E must follow the data object directly; with no data they
        // begin at byte 0.
        EXPECT_EQ("970100" "8E08", body.substr(objectLength * 2, 10));

        const SmPeer::Opened opened = p.card.Open(wrapped);
        EXPECT_TRUE(opened.macOk);
        EXPECT_EQ(HexText(data), HexText(opened.data));
    }
}

TEST(EidSecureChannelWrap, TooLongDataIsRefusedWithoutMovingTheCounter)
{
    Pair p;
    // 232 is one past the limit, and the refusal must come before the counter is stepped.
    ExpectChannelError(CatchTerminal([&] { p.channel.WrapCommand(MakeApdu(0x00, 0xD6, 0, 0, Filled(232))); }),
                       "Data to long for wrapping.");
    // Still in step with the card: the counter did not move.
    EXPECT_TRUE(p.card.Open(p.channel.WrapCommand(MakeApdu(0x00, 0xB0, 0, 0, {}, 0x10))).macOk);
    // The reported limit agrees with the largest length the shapes test wraps.
    EXPECT_EQ(231, p.channel.GetMaxDataLength());
}

TEST(EidSecureChannelWrap, CounterRollsOverFromAllFF)
{
    // Starting at all FF, the 8-byte counter wraps to zero instead of failing. The MAC only
    // matches if both sides wrap the same way.
    EidSecureChannel channel(KEnc, KMac, Hex("FFFFFFFFFFFFFFFF"));
    SmPeer::Gen1Card card(KEnc, KMac, Hex("FFFFFFFFFFFFFFFF"));
    const ApduCommand wrapped = channel.WrapCommand(MakeApdu(0x00, 0xB0, 0, 0, {}, 0x00));
    EXPECT_TRUE(card.Open(wrapped).macOk);
    EXPECT_EQ("0000000000000000", HexText(card.Ssc()));
}

TEST(EidSecureChannel, ConstructorAndCounterChecks)
{
    const auto invalid = [](auto call, const std::string& message) {
        const TerminalException e = CatchTerminal(call);
        EXPECT_EQ(ErrorCode::InvalidArgument, e.code);
        EXPECT_EQ(message, e.message);
    };
    // A one-byte key, a 24-byte key and a 16-byte counter each fail with InvalidArgument: this
    // generation takes only 16-byte keys and an 8-byte counter.
    invalid([] { EidSecureChannel(Hex("00"), KMac, Ssc); }, "KEnc must be 16 bytes long.");
    invalid([] { EidSecureChannel(KEnc, bytes(24), Ssc); }, "KMac must be 16 bytes long.");
    invalid([] { EidSecureChannel(KEnc, KMac, bytes(16)); }, "SSC must be 8 bytes long.");
    EidSecureChannel channel(KEnc, KMac, Ssc);
    // SetSsc keeps the constructor's rule.
    invalid([&] { channel.SetSsc(bytes(7)); }, "SSC must be 8 bytes long.");
}

TEST(EidSecureChannelUnwrap, GoodAnswers)
{
    struct Case {
        const char* name;
        std::size_t dataLength;
        std::uint16_t sw;
        bool odd;
    };
    // A status such as 6A82 inside DO 99 comes back as the answer's status. The same status sent
    // unprotected ends the session instead.
    const Case cases[] = {
        {"status only", 0, 0x9000, false},
        {"end of file warning", 5, 0x6282, false},
        {"a protected error", 0, 0x6A82, false},
        {"one byte", 1, 0x9000, false},
        {"a whole block pads to two", 8, 0x9000, false},
        {"the largest plain answer", 231, 0x9000, false},
        {"odd INS answers in DO 85", 20, 0x9000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        // One exchange first, so the card protects its answer under the counter the channel
        // expects next.
        p.card.Open(p.channel.WrapCommand(MakeApdu(0x00, 0xB0, 0, 0, {}, 0x00)));
        const bytes data = Filled(c.dataLength);
        const ApduResponse plain = p.channel.UnwrapResponse(p.card.Protect(data, c.sw, c.odd));
        EXPECT_EQ(c.sw, plain.sw);
        EXPECT_EQ(HexText(data), HexText(plain.data));
        // No good answer ends the session, not even one carrying an error status.
        EXPECT_FALSE(p.channel.SessionEnded());
    }
}

TEST(EidSecureChannelUnwrap, HostileAnswersRaiseClearErrors)
{
    using Gen1Card = SmPeer::Gen1Card;
    struct Case {
        const char* name;
        std::function<ApduResponse(Gen1Card&)> answer;
        std::string message;
    };
    // Empty answers are refused first, and 5A 03 data has no DO 8E. In 6A 82 6A 82, the 82 is read
    // as a two-byte length 0x6A82, far past four bytes, so the message is an overrun rather than a
    // missing MAC.
    const Case cases[] = {
        {"a forged plain 9000", [](Gen1Card&) { return ApduResponse{0x9000, {}}; }, "Response data is empty!"},
        {"a forged plain warning", [](Gen1Card&) { return ApduResponse{0x6282, {}}; }, "Response data is empty!"},
        {"plain data with 9000", [](Gen1Card&) { return Answer("5A03010203", 0x9000); },
         "Response doesn't contains MAC."},
        {"plain bytes with 9000", [](Gen1Card&) { return Answer("6A826A82", 0x9000); },
         "Response data objects exceed the response."},
        {"wrong MAC",
         [](Gen1Card& card) {
             ApduResponse r = card.Protect(Hex("41424344"), 0x9000);
             // Flipping the last byte alters the MAC itself.
             r.data.back() ^= 0x01;
             return r;
         },
         "MAC comparison failed."},
        {"data changed under the MAC",
         [](Gen1Card& card) {
             ApduResponse r = card.Protect(Hex("41424344"), 0x9000);
             // Byte 4 lies inside the cryptogram after 87 09 01.
             r.data[4] ^= 0x80;
             return r;
         },
         "MAC comparison failed."},
        {"replayed answer (old counter)",
         [](Gen1Card& card) {
             // Back at the start counter, the card protects under a value the channel has already
             // passed.
             card.SetSsc(Ssc);
             return card.Protect(Hex("41424344"), 0x9000);
         },
         "MAC comparison failed."},
        {"no DO 8E", [](Gen1Card&) { return Answer("99029000", 0x9000); }, "Response doesn't contains MAC."},
        {"DO 8E of 4 bytes", [](Gen1Card&) { return Answer("99029000" "8E0401020304", 0x9000); },
         "Response doesn't contains MAC."},
        {"DO 8E not at the end",
         [](Gen1Card& card) {
             // Seal's answer ends with DO 8E. Two trailing zero bytes leave DO 8E short of the
             // end, which counts as no MAC.
             ApduResponse r = card.Seal(Hex("99029000"), 0x9000);
             r.data.push_back(0x00);
             r.data.push_back(0x00);
             return r;
         },
         "Response doesn't contains MAC."},
        {"no DO 99", [](Gen1Card& card) { return card.Seal(Hex("870901" "0011223344556677"), 0x9000); },
         "Response status word length different from 2 bytes."},
        {"DO 99 of one byte", [](Gen1Card& card) { return card.Seal(Hex("990190"), 0x9000); },
         "Response status word length different from 2 bytes."},
        {"two data fields",
         [](Gen1Card& card) {
             // DO 85 and DO 87 together are refused even though each is well formed.
             return card.Seal(Hex("8508" "0011223344556677" "870901" "0011223344556677" "99029000"), 0x9000);
         },
         "Response contains two data fields."},
        {"outer status not the protected one",
         [](Gen1Card& card) {
             // Only the outer status changes; 6982 stays inside DO 99.
             ApduResponse r = card.Protect({}, 0x6982);
             r.sw = 0x9000;
             return r;
         },
         "Response status word differs from the protected one."},
        {"truncated in an object",
         [](Gen1Card& card) {
             // 20 bytes pad to 24, giving 87 19 01 and then 24 bytes. Cutting to 12 stops inside
             // the cryptogram.
             ApduResponse r = card.Protect(Filled(20), 0x9000);
             r.data.resize(12);
             return r;
         },
         "Response data objects exceed the response."},
        {"truncated in a length field", [](Gen1Card&) { return Answer("8781", 0x9000); },
         "Response data objects exceed the response."},
        {"length beyond the answer", [](Gen1Card&) { return Answer("8782FFFF01", 0x9000); },
         "Response data objects exceed the response."},
        {"cryptogram not whole blocks",
         [](Gen1Card& card) { return card.Seal(Hex("870601" "0011223344" "99029000"), 0x9000); },
         "Invalid response value in unwrap."},
        {"indicator without cryptogram", [](Gen1Card& card) { return card.Seal(Hex("870101" "99029000"), 0x9000); },
         "Invalid response value in unwrap."},
        {"no padding in the plaintext",
         [](Gen1Card& card) {
             // One block of plain bytes encrypted without padding, so the decrypted block carries
             // no 80 marker.
             const bytes c = SmPeer::Des3(card.kEnc, Hex("4142434445464748"), true);
             return card.Seal(SmPeer::Cat(SmPeer::Cat(Hex("870901"), c), Hex("99029000")), 0x9000);
         },
         "Invalid response padding in unwrap."},
        {"data after the padding",
         [](Gen1Card& card) {
             // The 80 marker is followed by 42, so what follows it is not padding.
             const bytes c = SmPeer::Des3(card.kEnc, Hex("4180420000000000"), true);
             return card.Seal(SmPeer::Cat(SmPeer::Cat(Hex("870901"), c), Hex("99029000")), 0x9000);
         },
         "Invalid response padding in unwrap."},
        {"padding longer than a block",
         [](Gen1Card& card) {
             // 41 80 and 14 zero bytes span two blocks, more than one block of padding.
             const bytes c = SmPeer::Des3(card.kEnc, Hex("41800000000000000000000000000000"), true);
             return card.Seal(SmPeer::Cat(SmPeer::Cat(Hex("871101"), c), Hex("99029000")), 0x9000);
         },
         "Invalid response padding in unwrap."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        // Every hostile case follows one exchange, so the replay and MAC cases differ only in what
        // the test alters.
        p.card.Open(p.channel.WrapCommand(MakeApdu(0x00, 0xB0, 0, 0, {}, 0x00)));
        const ApduResponse answer = c.answer(p.card);
        ExpectChannelError(CatchTerminal([&] { p.channel.UnwrapResponse(answer); }), c.message);
    }
}

TEST(EidSecureChannelUnwrap, UnreadableLengthFieldIsAnArgumentError)
{
    Pair p;
    // 87 83 announces three length bytes. That form is not read, and the error surfaces as
    // InvalidArgument, not SecureChannelCorrupt.
    const TerminalException e = CatchTerminal([&] { p.channel.UnwrapResponse(Answer("878301020304", 0x9000)); });
    EXPECT_EQ(ErrorCode::InvalidArgument, e.code);
    EXPECT_EQ("Length tag not recognized.", e.message);
}

TEST(EidSecureChannelUnwrap, CounterMovesOnlyOnceTheObjectsAreInPlace)
{
    // A refusal before the MAC check leaves the counter: the next genuine
    // answer still checks. A MAC failure has moved it, as the card's has.
    Pair p;
    p.card.Open(p.channel.WrapCommand(MakeApdu(0x00, 0xB0, 0, 0, {}, 0x00)));
    // A 4-byte DO 8E is refused before any MAC is computed, so the genuine answer after it must
    // still verify under the unmoved counter.
    CatchTerminal([&] { p.channel.UnwrapResponse(Answer("99029000" "8E0401020304", 0x9000)); });
    EXPECT_EQ(0x9000, p.channel.UnwrapResponse(p.card.Protect({}, 0x9000)).sw);

    p.card.Open(p.channel.WrapCommand(MakeApdu(0x00, 0xB0, 0, 0, {}, 0x00)));
    ApduResponse forged = p.card.Protect({}, 0x9000);
    forged.data.back() ^= 0x01;
    // This failure happens at the MAC check and has moved the counter, just as the card's own
    // Protect moved its counter. The next wrap therefore still verifies.
    CatchTerminal([&] { p.channel.UnwrapResponse(forged); });
    EXPECT_TRUE(p.card.Open(p.channel.WrapCommand(MakeApdu(0x00, 0xB0, 0, 0, {}, 0x00))).macOk);
}

TEST(EidSecureChannelUnwrap, UnprotectedErrorEndsTheSession)
{
    // 6A82 and 6D00 end the session when they arrive unprotected, although 6A82 inside DO 99 is an
    // ordinary answer.
    for (const std::uint16_t sw : {0x6987, 0x6988, 0x6A82, 0x6D00}) {
        SCOPED_TRACE(sw);
        Pair p;
        p.card.Open(p.channel.WrapCommand(MakeApdu(0x00, 0xB0, 0, 0, {}, 0x00)));
        // An unprotected status passes through with empty data rather than throwing.
        const ApduResponse plain = p.channel.UnwrapResponse(ApduResponse{sw, {}});
        EXPECT_EQ(sw, plain.sw);
        EXPECT_TRUE(plain.data.empty());
        EXPECT_TRUE(p.channel.SessionEnded());
        // Nothing more goes out through an ended session.
        ExpectChannelError(CatchTerminal([&] { p.channel.WrapCommand(MakeApdu(0x00, 0x20, 0x00, 0x81, Hex("31323334"))); }),
                           "Secure channel session has ended.");
    }
}
