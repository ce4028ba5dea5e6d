/*
 * Tests the PIN and key commands by the exact bytes they send and by how they turn status words
 * into TerminalException codes. Key operations send a MANAGE SECURITY ENVIRONMENT first and then
 * the operation, so each call sends two commands. Whether a refused first command stops the
 * sequence depends on whether the handler raises status words, as the card object does, or passes
 * them on. PIN values must never appear in exception text.
 */
#include "Terminal/Apdu/SecurityCommands.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using Testing::Hex;
using Testing::ScriptedHandler;

// Builds count copies of one hex byte to give the expected data of the hash commands.
std::string Repeat(const std::string& hexByte, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += hexByte;
    return out;
}

TEST(SecurityCommands, WireBytes)
{
    const bytes h32(32, 0x11), h48(48, 0x22), h20(20, 0x33);
    const struct {
        const char* name;
        std::function<void(ICommandHandler&)> call;
        std::vector<std::string> wire;
    } cases[] = {
        {"VerifyPin", [](ICommandHandler& h) { VerifyPin(h, "1234", 0x01); }, {"0020000104313233340" "0"}},
        {"VerifyPin empty", [](ICommandHandler& h) { VerifyPin(h, "", 0x02); }, {"0020000200"}},
        {"ChangePin", [](ICommandHandler& h) { ChangePin(h, "1234", "567890", 0x03); },
         {"002000030431323334" "00", "002400030A31323334353637383930" "00"}},
        {"InternalAuthenticate", [](ICommandHandler& h) { InternalAuthenticate(h, 0x01, Hex("A1A2")); },
         {"002241A406800102840101" "00", "0088000002A1A2" "00"}},
        {"DigitalSignature 32", [&](ICommandHandler& h) { DigitalSignature(h, 0x0A, h32); },
         {"002241B60980" "04FF140800" "84010A" "00", "002A9E9A20" + Repeat("11", 32) + "00"}},
        {"DigitalSignature 48", [&](ICommandHandler& h) { DigitalSignature(h, 0x01, h48); },
         {"002241B60980" "04FF150800" "840101" "00", "002A9E9A30" + Repeat("22", 48) + "00"}},
        {"DigitalSignature 20", [&](ICommandHandler& h) { DigitalSignature(h, 0x01, h20); },
         {"002241B60980" "04FF150800" "840101" "00", "002A9E9A14" + Repeat("33", 20) + "00"}},
        {"CSAuthenticate 32", [&](ICommandHandler& h) { CSAuthenticate(h, 0x02, h32); },
         {"002241A40980" "04FF240800" "840102" "00", "0088000020" + Repeat("11", 32) + "00"}},
        {"CSAuthenticate 48", [&](ICommandHandler& h) { CSAuthenticate(h, 0x02, h48); },
         {"002241A40980" "04FF250800" "840102" "00", "0088000030" + Repeat("22", 48) + "00"}},
        {"DecipherKey", [](ICommandHandler& h) { DecipherKey(h, 0x03, Hex("04AABB")); },
         {"002241B80980" "04FF300400" "840103" "00", "002A80860304AABB" "00"}},
        {"Decipher", [](ICommandHandler& h) { Decipher(h, 0x01, Hex("C0FFEE")); },
         {"002241B806" "80011A" "840101" "00", "002A80860481C0FFEE" "00"}},
        {"Decipher empty", [](ICommandHandler& h) { Decipher(h, 0x01, {}); },
         {"002241B806" "80011A" "840101" "00", "002A80860181" "00"}},
    };
    for (const auto& c : cases) {
        ScriptedHandler handler;
        for (const auto& wire : c.wire)
            handler.Expect(wire, "9000");
        c.call(handler);
        EXPECT_TRUE(handler.Done()) << c.name;
        EXPECT_EQ(c.wire.size(), handler.sent.size()) << c.name;
    }
}

TEST(SecurityCommands, KeyOperationsReturnTheSecondAnswer)
{
    ScriptedHandler handler;
    handler.Answer("0102" "9000").Answer("CAFE" "9000");
    // The result is the data of the second answer, the operation's, not that of the MSE.
    EXPECT_EQ(Hex("CAFE"), Decipher(handler, 0x01, Hex("00")));

    // Through a channel that passes status words on, a refused MSE does not stop the operation.
    ScriptedHandler passThrough;
    passThrough.Answer("6A88").Answer("6982");
    EXPECT_TRUE(InternalAuthenticate(passThrough, 0x01, Hex("00")).empty());
    EXPECT_EQ(2u, passThrough.sent.size());

    // Through the card, the refusal ends the sequence.
    ScriptedHandler card;
    card.raiseOnStatus = true;
    card.Answer("6A88");
    EXPECT_THROW(DigitalSignature(card, 0x01, bytes(32, 0)), TerminalException);
    EXPECT_EQ(1u, card.sent.size());
}

TEST(SecurityCommands, PinStatusWords)
{
    const struct {
        const char* sw;
        int code;
        const char* message;
        const char* details;
    } cases[] = {
        {"63C2", -6, "Wrong PIN value.", "02"},
        {"6300", -6, "Wrong PIN value.", "00"},
        {"63CF", -6, "Wrong PIN value.", "0F"},
        {"6983", -5, "6983", ""},
        {"6282", -5, "6282", ""},
        {"6A88", -5, "6A88", ""},
    };
    for (const auto& c : cases) {
        ScriptedHandler handler;
        handler.Answer(c.sw);
        try {
            VerifyPin(handler, "4711", 0x01);
            ADD_FAILURE() << c.sw;
        } catch (const TerminalException& e) {
            EXPECT_EQ(c.code, e.Code()) << c.sw;
            EXPECT_EQ(c.message, e.message) << c.sw;
            EXPECT_EQ(c.details, e.details) << c.sw;
            EXPECT_EQ(std::string::npos, std::string(e.what()).find("4711")) << "PIN leaked";
        }
    }
}

TEST(SecurityCommands, ChangePinRefusesEmptyPinsBeforeSending)
{
    // Either PIN empty is refused with -4 before anything is sent.
    for (auto pins : {std::pair<std::string, std::string>{"", "1234"}, {"1234", ""}}) {
        ScriptedHandler handler;
        try {
            ChangePin(handler, pins.first, pins.second, 0x01);
            ADD_FAILURE();
        } catch (const TerminalException& e) {
            EXPECT_EQ(-4, e.Code());
            EXPECT_EQ("Pin length is 0.", e.message);
        }
        EXPECT_TRUE(handler.sent.empty());
    }
}

TEST(SecurityCommands, ChangePinStopsAfterAWrongOldPin)
{
    ScriptedHandler handler;
    handler.Answer("63C1");
    try {
        ChangePin(handler, "1111", "2222", 0x01);
        ADD_FAILURE();
    } catch (const TerminalException& e) {
        EXPECT_EQ(-6, e.Code());
        EXPECT_EQ("01", e.details);
    }
    // A wrong old PIN stops ChangePin after the VERIFY, so only one command is sent.
    EXPECT_EQ(1u, handler.sent.size());

    ScriptedHandler refused;
    refused.Answer("9000").Answer("6A80");
    EXPECT_THROW(ChangePin(refused, "1111", "2222", 0x01), TerminalException);
    EXPECT_EQ(2u, refused.sent.size());
}

TEST(SecurityCommands, HandlerFailuresPassUnchanged)
{
    ScriptedHandler handler;
    handler.Throw(ErrorCode::CardRemoved, "Card has been removed.");
    try {
        VerifyPin(handler, "1234", 0x01);
        ADD_FAILURE();
    } catch (const TerminalException& e) {
        EXPECT_EQ(-13, e.Code());
        EXPECT_EQ("Card has been removed.", e.message);
    }
    ScriptedHandler reset;
    reset.Answer("9000").Throw(ErrorCode::ConnectionReset, "Smart card connection has been reset.");
    try {
        Decipher(reset, 0x01, Hex("00"));
        ADD_FAILURE();
    } catch (const TerminalException& e) {
        EXPECT_EQ(-10, e.Code());
    }
}

// RESET RETRY COUNTER: new reference data with P1 02, a bare counter reset
// with P1 03 and no data; the answer is judged by the handler, as a card does.
TEST(SecurityCommands, ResetRetryCounterWire)
{
    ScriptedHandler handler;
    // P1 02 carries the new reference data "123456" as ASCII with Le; an empty value sends P1 03
    // with no data, P2 being the reference in both.
    handler.Expect("00 2C 02 01 06 313233343536 00", "9000").Expect("00 2C 03 05 00", "9000");
    ResetRetryCounter(handler, 0x01, "123456");
    ResetRetryCounter(handler, 0x05, "");
    EXPECT_TRUE(handler.Done());

    ScriptedHandler refusing;
    refusing.raiseOnStatus = true;
    refusing.Answer("6982");
    try {
        ResetRetryCounter(refusing, 0x02, "123456");
        ADD_FAILURE();
    } catch (const TerminalException& e) {
        EXPECT_EQ(-5, e.Code());
        EXPECT_EQ("6982", e.message);
        // The refusal message is the status word alone, and the new PIN appears nowhere in the
        // exception text.
        EXPECT_EQ(std::string::npos, std::string(e.what()).find("123456")) << "PIN leaked";
    }
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
