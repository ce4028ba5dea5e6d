/*
 * Drives Pin, PrivateKey and the other card security objects against a ScriptedHandler, which
 * checks every expected command APDU and returns a scripted answer or raises a scripted exception.
 * Caught runs an action and flattens the TerminalException it throws into a Failure, so each test
 * can compare the code, message, details, status word and cause. PinTest and PrivateKeyTest share
 * one handler per test through a shared_ptr, and several tests release that pointer to check what
 * the object reports once its card is gone. The tests cover how empty PINs are sent, how tries are
 * counted from 63Cx answers, reset and removal passing through unchanged, arguments refused before
 * anything is sent, and how card refusals are wrapped.
 */
#include "Terminal/Card/DiffieHellman.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Card/SecurityEnvironment.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <optional>

#include <functional>
#include <memory>
#include <string>

using namespace Dov::Ziruvorozo::Terminal;
using Testing::Hex;
using Testing::HexText;
using Testing::ScriptedHandler;

namespace {

// The parts of a TerminalException that the tests compare; statusWord stays 0 when the exception
// carries none.
struct Failure {
    ErrorCode code;
    std::string message;
    std::string details;
    std::uint16_t statusWord = 0;
    // The code of the original failure when this one was raised in its place.
    std::optional<ErrorCode> cause;
};

// Returns the failure the action raised; if it raised nothing, records a test failure and returns
// a placeholder so the caller's checks still run.
Failure Caught(const std::function<void()>& action)
{
    try {
        action();
    } catch (const TerminalException& e) {
        // cause is filled only when the exception carries an earlier exception as its cause.
        return {e.code, e.message, e.details, e.StatusWord(),
                e.Cause() ? std::optional<ErrorCode>(e.Cause()->code) : std::nullopt};
    }
    ADD_FAILURE() << "no TerminalException";
    return {ErrorCode::InternalError, "none", "", 0, std::nullopt};
}

class PinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The card object raises -5 with the status word for refusals; so does this handler.
        handler->raiseOnStatus = true;
        pin = std::make_shared<Pin>(*handler, "01", Hex("1234"), 3, 3, 0xFF00, 0xFF00);
        // The tests below send PINs shorter than this minimum and expect them to reach the handler
        // unchanged.
        pin->SetMaxLength(8);
        pin->SetMinLength(6);
    }

    std::shared_ptr<ScriptedHandler> handler = std::make_shared<ScriptedHandler>();
    std::shared_ptr<Pin> pin;
};

} // namespace

TEST_F(PinTest, EmptyPinIsSentAsMaxLengthPlusOneBlanks)
{
    // A maximum length of 8 gives nine 0x20 bytes with Lc 09; after the maximum is set to 0, a
    // single blank goes out with Lc 01.
    handler->Expect("00 20 00 01 09 202020202020202020 00", "9000");
    pin->Verify("");
    pin->SetMaxLength(0);
    handler->Expect("00 20 00 01 01 20 00", "9000");
    pin->Verify("");
    EXPECT_TRUE(handler->Done());
}

TEST_F(PinTest, EmptyPinWithUnknownLengthIsRefusedBeforeSending)
{
    // With no maximum length there is no blank count, so the call throws InvalidArgument and sends
    // nothing.
    pin->SetMaxLength(std::nullopt);
    EXPECT_EQ(ErrorCode::InvalidArgument, Caught([&] { pin->Verify(""); }).code);
    EXPECT_TRUE(handler->sent.empty());
}

TEST_F(PinTest, WrongPinReportsTriesLeftAndSuccessRestoresThem)
{
    struct Case {
        bool cardLike;
        const char* sw;
        const char* details;
        std::uint8_t tries;
    };
    // A raising handler and one that only returns the status word must give the same result: 63C2
    // yields details "02" and 2 tries, 63C0 yields 0, and 63C1 through the non-raising path yields
    // 1.
    for (const Case& c : {Case{true, "63C2", "02", 2}, Case{true, "63C0", "00", 0}, Case{false, "63C1", "01", 1}}) {
        handler->raiseOnStatus = c.cardLike;
        // The PIN's characters go out as their ASCII bytes, so "1234" is four bytes with Lc 04.
        handler->Expect("00 20 00 01 04 31323334 00", c.sw);
        const auto e = Caught([&] { pin->Verify("1234"); });
        EXPECT_EQ(ErrorCode::PinVerificationFailed, e.code) << c.sw;
        EXPECT_EQ("Wrong PIN value.", e.message);
        EXPECT_EQ(c.details, e.details);
        EXPECT_EQ(ToShort(c.sw), e.statusWord);
        EXPECT_EQ(c.tries, pin->GetRemTries());
    }
    // A 9000 answer refills the counter to 3, even though the previous case left no tries.
    handler->Expect("00 20 00 01 04 31323334 00", "9000");
    pin->Verify("1234");
    EXPECT_EQ(3, pin->GetRemTries());
    EXPECT_TRUE(handler->Done());
}

TEST_F(PinTest, OtherFailuresPassUnchangedAndKeepTries)
{
    // Starting from 2, the last check shows that none of these failures touched the counter.
    pin->SetRemTries(2);
    // 6983 is not of the 63Cx form, so it passes through as InvalidResponse, with the status word
    // as its message.
    handler->Answer("6983");
    auto e = Caught([&] { pin->Verify("1234"); });
    EXPECT_EQ(ErrorCode::InvalidResponse, e.code);
    EXPECT_EQ("6983", e.message);
    EXPECT_EQ(0x6983, e.statusWord);

    // A new Throw is queued before each call, so that Verify and Change each meet the reset or
    // removal on their own command.
    for (ErrorCode code : {ErrorCode::ConnectionReset, ErrorCode::CardRemoved}) {
        handler->Throw(code, "gone");
        EXPECT_EQ(code, Caught([&] { pin->Verify("1234"); }).code);
        handler->Throw(code, "gone");
        EXPECT_EQ(code, Caught([&] { pin->Change("1234", "654321"); }).code);
    }
    EXPECT_EQ(2, pin->GetRemTries());
}

TEST_F(PinTest, ChangeRefusesEmptyPinsAndSendsBothPins)
{
    // An empty value on either side, or on both, is refused before anything is sent.
    for (const auto& [current, replacement] : {std::pair<std::string, std::string>{"", "1"}, {"1", ""}, {"", ""}}) {
        const auto e = Caught([&] { pin->Change(current, replacement); });
        EXPECT_EQ(ErrorCode::InvalidArgument, e.code);
        EXPECT_EQ("Passed pin empty!", e.message);
    }
    EXPECT_TRUE(handler->sent.empty());

    pin->SetRemTries(1);
    // Change first verifies the old PIN, then sends old and new PINs joined in one command: 2 + 3
    // bytes gives Lc 05.
    handler->Expect("00 20 00 01 02 3132 00", "9000").Expect("00 24 00 01 05 3132 333435 00", "9000");
    pin->Change("12", "345");
    EXPECT_EQ(3, pin->GetRemTries());

    // A wrong old PIN stops Change after the verify step; 63C1 sets the counter to 1 and no second
    // command is sent.
    handler->Expect("00 20 00 01 02 3132 00", "63C1");
    const auto e = Caught([&] { pin->Change("12", "345"); });
    EXPECT_EQ(ErrorCode::PinVerificationFailed, e.code);
    EXPECT_EQ("01", e.details);
    EXPECT_EQ(1, pin->GetRemTries());
    EXPECT_TRUE(handler->Done()) << "no CHANGE REFERENCE DATA after a wrong old PIN";
}

TEST_F(PinTest, ResetSetsANewValueAndRefillsTheTries)
{
    pin->SetRemTries(0);
    // Reset sends the new value alone (six characters, Lc 06) and refills the tries from 0 back to
    // 3.
    handler->Expect("00 2C 02 01 06 373635343332 00", "9000");
    pin->Reset("765432");
    EXPECT_EQ(3, pin->GetRemTries());

    // The card never receives an empty reset from here: blanks one longer
    // than the maximum length take its place.
    handler->Expect("00 2C 02 01 09 202020202020202020 00", "9000");
    pin->Reset("");
    EXPECT_TRUE(handler->Done());

    // With no maximum length there is no blank substitute, so an empty reset is refused.
    pin->SetMaxLength(std::nullopt);
    EXPECT_EQ(ErrorCode::InvalidArgument, Caught([&] { pin->Reset(""); }).code);
    EXPECT_TRUE(handler->Done()) << "nothing sent for an unknown length";
}

TEST_F(PinTest, ResetFailuresKeepOrReportTheTries)
{
    pin->SetRemTries(2);
    // A 63C1 answer to a reset is reported like a wrong PIN and sets the counter to 1.
    handler->Answer("63C1");
    const auto wrong = Caught([&] { pin->Reset("765432"); });
    EXPECT_EQ(ErrorCode::PinVerificationFailed, wrong.code);
    EXPECT_EQ("01", wrong.details);
    EXPECT_EQ(1, pin->GetRemTries());

    // A -6 that carries no tries count leaves the counter alone.
    handler->Throw(ErrorCode::PinVerificationFailed, "Wrong PIN value.");
    EXPECT_EQ(ErrorCode::PinVerificationFailed, Caught([&] { pin->Reset("765432"); }).code);
    EXPECT_EQ(1, pin->GetRemTries());

    for (ErrorCode code : {ErrorCode::CardRemoved, ErrorCode::ConnectionReset}) {
        handler->Throw(code, "gone");
        EXPECT_EQ(code, Caught([&] { pin->Reset("765432"); }).code);
    }
    // Any other refusal passes as InvalidResponse with its status word, and the counter stays at
    // 1.
    handler->Answer("6982");
    const auto refused = Caught([&] { pin->Reset("765432"); });
    EXPECT_EQ(ErrorCode::InvalidResponse, refused.code);
    EXPECT_EQ(0x6982, refused.statusWord);
    EXPECT_EQ(1, pin->GetRemTries());
}

TEST_F(PinTest, BadNameIsRefusedBeforeSending)
{
    // A one-character name makes Verify and Reset throw InvalidArgument before any command is
    // sent.
    Pin bad(*handler, "1", {}, 3, 3, 0xFF00, 0xFF00);
    EXPECT_EQ(ErrorCode::InvalidArgument, Caught([&] { bad.Verify("1234"); }).code);
    EXPECT_EQ(ErrorCode::InvalidArgument, Caught([&] { bad.Reset("1234"); }).code);
    EXPECT_TRUE(handler->sent.empty());
}

TEST_F(PinTest, PinOutlivingItsCardFailsWithCardRemoved)
{
    // Only the fixture's pointer to the handler is released; the pin stays alive, and every
    // operation is expected to fail with CardRemoved.
    handler.reset();
    EXPECT_EQ(ErrorCode::CardRemoved, Caught([&] { pin->Verify("1234"); }).code);
    EXPECT_EQ(ErrorCode::CardRemoved, Caught([&] { pin->Change("1234", "5678"); }).code);
    EXPECT_EQ(ErrorCode::CardRemoved, Caught([&] { pin->Reset("5678"); }).code);
}

namespace {

class PrivateKeyTest : public ::testing::Test {
protected:
    void SetUp() override { handler->raiseOnStatus = true; }

    std::shared_ptr<ScriptedHandler> handler = std::make_shared<ScriptedHandler>();
    // The name 0A reappears as the bytes 84 01 0A in every security-environment command below.
    PrivateKey key{*handler, "0A", Hex("AA"), 256, 1, 0xFF00, 0xFF00};
};

using KeyOperation = bytes (PrivateKey::*)(bytes);

} // namespace

TEST_F(PrivateKeyTest, ConstructorFillsTheKeyPart)
{
    EXPECT_EQ("0A", key.GetName());
    EXPECT_EQ(256, key.GetKeySize());
    EXPECT_EQ(1, key.GetNonRepudiation());
    // The key is built with no tries limit and with 0xFF00 as its usage ceiling.
    EXPECT_EQ(0, key.GetMaxTries());
    EXPECT_EQ(0xFF00, key.GetMaxUsage());
    EXPECT_FALSE(key.GetContentFlag());
    EXPECT_FALSE(key.GetP());
}

TEST_F(PrivateKeyTest, OperationsSendTheReferenceAndReturnTheAnswer)
{
    // Decrypt first sends the environment command that selects key 0A, then the operation with the
    // data, and returns the answer without its 9000.
    handler->Expect("00 22 41 B8 06 80 01 1A 84 01 0A 00", "9000")
        .Expect("00 2A 80 86 03 81 C1C2 00", "5A5B 9000");
    EXPECT_EQ(Hex("5A5B"), key.Decrypt(Hex("C1C2")));

    // Key agreement sends the same two-step sequence, with a longer environment body (Lc 09) and a
    // different algorithm reference.
    handler->Expect("00 22 41 B8 09 80 04 FF 30 04 00 84 01 0A 00", "9000")
        .Expect("00 2A 80 86 02 0404 00", "5C 9000");
    EXPECT_EQ(Hex("5C"), key.GenerateSharedSecret(Hex("0404")));

    // Authenticate uses its own environment template (41 A4) followed by a different operation
    // command.
    handler->Expect("00 22 41 A4 06 80 01 02 84 01 0A 00", "9000").Expect("00 88 00 00 01 99 00", "77 9000");
    EXPECT_EQ(Hex("77"), key.Authenticate(Hex("99")));
    EXPECT_TRUE(handler->Done());
}

TEST_F(PrivateKeyTest, SignaturesTakeOnly32Or48ByteHashes)
{
    // Both signing operations refuse hash sizes other than 32 and 48, including 0, and raise
    // InternalError before anything is sent.
    for (KeyOperation operation : {&PrivateKey::ComputeDigitalSignature, &PrivateKey::ClientServerAuthenticate}) {
        const std::size_t sentBefore = handler->sent.size();
        for (std::size_t size : {20, 31, 33, 64, 0}) {
            const auto e = Caught([&] { (key.*operation)(bytes(size, 1)); });
            EXPECT_EQ(ErrorCode::InternalError, e.code);
            EXPECT_EQ("Unable to compute digital signature, invalid hash size.", e.message);
        }
        EXPECT_EQ(sentBefore, handler->sent.size()) << "nothing sent for a bad hash";
        for (std::size_t size : {32, 48}) {
            // Every accepted call uses two answers: one for the environment command and one for
            // the operation.
            handler->Answer("9000").Answer("5151 9000");
            EXPECT_EQ(Hex("5151"), (key.*operation)(bytes(size, 1)));
        }
    }
    // Each call sends two commands, so sent[0] and sent[2] are the environment commands for 32-
    // and 48-byte signatures (FF 14 and FF 15), and sent[4] is the first ClientServerAuthenticate
    // (A4 with FF 24).
    EXPECT_EQ(Hex("00 22 41 B6 09 80 04 FF 14 08 00 84 01 0A 00"), EncodeApdu(handler->sent[0]));
    EXPECT_EQ(Hex("00 22 41 B6 09 80 04 FF 15 08 00 84 01 0A 00"), EncodeApdu(handler->sent[2]));
    EXPECT_EQ(Hex("00 22 41 A4 09 80 04 FF 24 08 00 84 01 0A 00"), EncodeApdu(handler->sent[4]));
}

TEST_F(PrivateKeyTest, CardRefusalsPassForSignaturesAndBecomeTheOperationsTextForDecryption)
{
    handler->Answer("9000").Answer("6982");
    // Authenticate passes the card's refusal unchanged: InvalidResponse, with the status word as
    // its message.
    auto e = Caught([&] { key.Authenticate(Hex("01")); });
    EXPECT_EQ(ErrorCode::InvalidResponse, e.code);
    EXPECT_EQ("6982", e.message);

    EXPECT_EQ(0x6982, e.statusWord);

    // Decryption and key agreement keep their own code and text, and the
    // card's refusal stays readable: not logged in, blocked, no such key.
    for (const char* sw : {"6982", "6983", "6A88"}) {
        SCOPED_TRACE(sw);
        // The environment command succeeds and the operation is refused; the result is
        // InternalError with the operation's text, while the status word and the cause keep the
        // card's answer.
        handler->Answer("9000").Answer(sw);
        e = Caught([&] { key.Decrypt(Hex("01")); });
        EXPECT_EQ(ErrorCode::InternalError, e.code);
        EXPECT_EQ("Unable to decrypt provided data.", e.message);
        EXPECT_EQ(ToShort(sw), e.statusWord);
        EXPECT_EQ(std::optional<ErrorCode>(ErrorCode::InvalidResponse), e.cause);
    }

    // Only one answer is queued: the environment command itself is refused, and the refusal is
    // still wrapped in the key-agreement text.
    handler->Answer("6A88");
    e = Caught([&] { key.GenerateSharedSecret(Hex("01")); });
    EXPECT_EQ(ErrorCode::InternalError, e.code);
    EXPECT_EQ("Unable to generate shared secret (key decipherment) using provided public key.", e.message);
    EXPECT_EQ(0x6A88, e.statusWord);
    EXPECT_EQ(std::optional<ErrorCode>(ErrorCode::InvalidResponse), e.cause);
}

// Reset and removal must reach the caller from every key operation, so a
// PKCS#11 session can reconnect or close instead of reporting a plain failure.
TEST_F(PrivateKeyTest, ResetAndRemovalPassFromEveryOperation)
{
    for (KeyOperation operation : {&PrivateKey::Authenticate, &PrivateKey::ComputeDigitalSignature,
             &PrivateKey::ClientServerAuthenticate, &PrivateKey::GenerateSharedSecret, &PrivateKey::Decrypt}) {
        for (ErrorCode code : {ErrorCode::ConnectionReset, ErrorCode::CardRemoved}) {
            // The 32-byte input passes the signature size check, so every operation reaches its
            // second command, which then raises the scripted error.
            handler->Answer("9000").Throw(code, "gone");
            const auto e = Caught([&] { (key.*operation)(bytes(32, 1)); });
            EXPECT_EQ(code, e.code);
            EXPECT_EQ("gone", e.message);
        }
    }
}

TEST_F(PrivateKeyTest, KeyOutlivingItsCardFailsWithCardRemoved)
{
    // With the handler released, every operation on the surviving key must report CardRemoved.
    handler.reset();
    for (KeyOperation operation : {&PrivateKey::Authenticate, &PrivateKey::Decrypt, &PrivateKey::GenerateSharedSecret})
        EXPECT_EQ(ErrorCode::CardRemoved, Caught([&] { (key.*operation)(bytes(32, 1)); }).code);
}

TEST(SecurityObjects, ConstructorsFollowTheCardTemplates)
{
    ScriptedHandler handler;
    // The last constructor argument becomes the remaining usage (0xFF01), and a public key has no
    // tries.
    PublicKey publicKey(handler, "01", Hex("01"), 128, 0xFF00, 0xFF01);
    EXPECT_EQ(128, publicKey.GetKeySize());
    EXPECT_EQ(0xFF01, publicKey.GetRemUsage());
    EXPECT_EQ(0, publicKey.GetRemTries());
    EXPECT_FALSE(publicKey.GetModulus());

    SecretKey secret(handler, "02", {}, 16, 0xFF00, 0xFF00);
    // A 16-byte MAC key is stored as given; the encryption key stays absent.
    secret.SetMacKey(Hex("00112233445566778899AABBCCDDEEFF"));
    EXPECT_EQ(16u, secret.GetMacKey()->size());
    EXPECT_FALSE(secret.GetEncKey());

    // The last constructor argument is what GetProprietary01 returns; the template stays absent.
    SecurityEnvironment environment(handler, "03", Hex("8C"), Hex("07"));
    EXPECT_EQ(Hex("07"), environment.GetProprietary01());
    EXPECT_FALSE(environment.GetTemplate());

    DiffieHellman parameters(handler, "04", {}, 0, 0, 0xFF00, 0xFF00);
    EXPECT_EQ(0, parameters.GetKeySize());
    parameters.SetParam97(bytes{});
    EXPECT_TRUE(parameters.GetParam97().has_value()) << "present and empty differs from absent";
    EXPECT_FALSE(parameters.GetParam98());
}
