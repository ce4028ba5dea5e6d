// Opening channels of both generations by mutual authentication: with the
// card's keys held locally (type 4) against a card that answers with its own
// keys, through a stand-in of the remote service (type 5), and the error
// paths with a scripted card.

#include "AuthenticatingCard.h"
#include "SmPeer.h"

#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/SecureChannel/EstablishSymSC.h"
#include "Terminal/SecureChannel/EstablishSymSCGen2.h"
#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace Dov::Ziruvorozo::Terminal;
using SmPeer::AuthenticatingCard;
using SmPeer::CardKeys;
using Testing::CatchTerminal;
using Testing::Hex;
using Testing::HexText;
using Testing::ScriptedHandler;

namespace {

// Two 16-byte keys for the first generation and two 32-byte keys for the second. The card side is
// built from the same ones, so both ends share them.
const bytes Gen1Enc = Hex("404142434445464748494A4B4C4D4E4F");
const bytes Gen1Mac = Hex("505152535455565758595A5B5C5D5E5F");
const bytes Gen2Enc = Hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
const bytes Gen2Mac = Hex("202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F");

// Builds a serial-number file sized to content, with the data already set, so no read is needed
// before establishment.
std::shared_ptr<File> SerialFile(ICommandHandler& handler, const bytes& content)
{
    auto file = std::make_shared<FileSerialNumber>(handler, "D003", FileType::TransparentEF, 0, bytes(),
                                                   static_cast<std::uint16_t>(content.size()));
    file->SetData(content);
    return file;
}

// Picks the establishment by generation so one case table can drive both. service stays null when
// the keys are held locally.
std::shared_ptr<ISecureChannel> Establish(int generation, ICommandHandler& handler, const std::shared_ptr<File>& file,
                                          std::uint8_t reference, const bytes& kEnc, const bytes& kMac,
                                          IRemoteAuthentication* service = nullptr)
{
    return generation == 1 ? EstablishSymSC(handler, file, reference, kEnc, kMac, service)
                           : EstablishSymSCGen2(handler, file, reference, kEnc, kMac, service);
}

// Encodes the command as sent, so header, Lc, data and Le compare as one hex string.
std::string Wire(const ApduCommand& command)
{
    return HexText(EncodeApdu(command));
}

// The channel the library opened works with the keys and counter the card derived.
void ExpectWorkingChannel(int generation, ISecureChannel& channel, AuthenticatingCard& card)
{
    // One command goes through the channel and one answer comes back, in that order, so both sides
    // step the counter alike.
    const ApduCommand command = MakeApdu(0x00, 0x20, 0x00, 0x81, Hex("313233343536"));
    if (generation == 1) {
        // The peer is built from the card's derived session keys and counter. It only opens the
        // command if the library derived the same values.
        SmPeer::Gen1Card peer(card.sessionEnc, card.sessionMac, card.ssc);
        const SmPeer::Opened opened = peer.Open(channel.WrapCommand(command));
        EXPECT_TRUE(opened.macOk);
        EXPECT_EQ("313233343536", HexText(opened.data));
        EXPECT_EQ("CAFE", HexText(channel.UnwrapResponse(peer.Protect(Hex("CAFE"), 0x9000)).data));
    } else {
        // The same round trip for the second generation.
        SmPeer::Gen2Card peer(card.sessionEnc, card.sessionMac, card.ssc);
        const SmPeer::Opened opened = peer.Open(channel.WrapCommand(command));
        EXPECT_TRUE(opened.macOk);
        EXPECT_EQ("313233343536", HexText(opened.data));
        EXPECT_EQ("CAFE", HexText(channel.UnwrapResponse(peer.Protect(Hex("CAFE"), 0x9000)).data));
    }
}

void ExpectError(const TerminalException& e, ErrorCode code, const std::string& message)
{
    // Only the code and message are checked here, not the details.
    EXPECT_EQ(code, e.code) << e.what();
    EXPECT_EQ(message, e.message);
}

} // namespace

TEST(Establishment, LocalKeysOpenAWorkingChannel)
{
    const bytes k16 = Hex("0F0E0D0C0B0A09080706050403020100");
    struct Case {
        const char* name;
        int generation;
        std::uint8_t reference;
        bytes kEnc;
        bytes kMac;
        const char* mse;
        const char* challenge;
        const char* authenticate; // header, Lc
        std::size_t tokenLength;
    };
    // Worked numbers: gen1 asks for an 8-byte challenge (Le 08) and sends a 72-byte token (Lc
    // 0x48); gen2 asks for 16 (Le 10) and sends 96 (Lc 0x60). The last MSE data byte is the
    // reference, 0C or 01. Between gen2 key sizes one MSE byte differs, 8C against 4C, and the
    // mixed case shows it follows KEnc's length.
    const Case cases[] = {
        {"first generation", 1, 0x0C, Gen1Enc, Gen1Mac, "0022C1A406" "80018C83010C" "00", "0084000008", "0082000048",
         72},
        {"second generation, AES-256", 2, 0x01, Gen2Enc, Gen2Mac, "0022C1A409" "8004FF40108C830101" "09",
         "0084000010", "0082000060", 96},
        {"second generation, AES-128", 2, 0x01, k16, k16, "0022C1A409" "8004FF40104C830101" "09", "0084000010",
         "0082000060", 96},
        {"second generation, mixed key lengths", 2, 0x01, k16, Gen2Mac, "0022C1A409" "8004FF40104C830101" "09",
         "0084000010", "0082000060", 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The card answers from the same static keys the terminal is given.
        AuthenticatingCard card(CardKeys{c.generation, c.kEnc, c.kMac});
        // Only the last 8 bytes of the serial-number file count.
        const auto file = SerialFile(card, SmPeer::Cat(Hex("FFFFFFFFFFFFFFFF"), card.serial));
        const auto channel = Establish(c.generation, card, file, c.reference, c.kEnc, c.kMac);
        ASSERT_TRUE(channel);
        // Exactly three commands go out: MSE, GET CHALLENGE and MUTUAL AUTHENTICATE.
        ASSERT_EQ(3u, card.commands.size());
        EXPECT_EQ(c.mse, Wire(card.commands[0]));
        EXPECT_EQ(c.challenge, Wire(card.commands[1]));
        const std::string authenticate = Wire(card.commands[2]);
        // The first 10 hex digits are CLA, INS, P1, P2 and Lc.
        EXPECT_EQ(c.authenticate, authenticate.substr(0, 10));
        EXPECT_EQ(c.tokenLength, card.commands[2].data.size());
        // Digits 8 and 9 are Lc and the last two are Le, so Le must equal the token length.
        EXPECT_EQ(authenticate.substr(8, 2), authenticate.substr(authenticate.size() - 2)) << "Le = token length";
        EXPECT_TRUE(card.terminalMacOk);

        // Derive must run before the working check, because it fills the card's session keys and
        // counter that the peer is built from.
        card.Derive(c.kEnc.size(), c.kMac.size());
        ExpectWorkingChannel(c.generation, *channel, card);
    }
}

TEST(Establishment, Gen2CardMacOfEightBytesIsComparedOverThoseEight)
{
    AuthenticatingCard card(CardKeys{2, Gen2Enc, Gen2Mac});
    // With macLength 8, the card sends its MAC cut to 8 bytes, and the channel must still open.
    card.macLength = 8;
    // Here the serial file holds exactly the card's serial, without the FF prefix used above.
    const auto channel = EstablishSymSCGen2(card, SerialFile(card, card.serial), 1, Gen2Enc, Gen2Mac, nullptr);
    card.Derive(32, 32);
    ExpectWorkingChannel(2, *channel, card);
}

TEST(Establishment, RemoteServiceProtectsAndDecryptsTheTokens)
{
    // The service's client is lent to the establishment as it is; only the card holds these keys.
    struct Case {
        const char* name;
        int generation;
        std::uint8_t reference;
        bytes kEnc;
        bytes kMac;
        CardKeys cardKeys;
        std::size_t toService;
    };
    // The local keys are empty for gen1 and zero-filled for gen2, while the card and the service
    // hold the real ones. The channel works only if the service's results reach the derivation.
    const Case cases[] = {
        {"first generation, no local keys", 1, 0x0A, {}, {}, CardKeys{1, Gen1Enc, Gen1Mac}, 64},
        {"second generation, zero keys", 2, 0x02, bytes(32), bytes(32), CardKeys{2, Gen2Enc, Gen2Mac}, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthenticatingCard card(c.cardKeys);
        // The service holds the card's keys and records what it is handed.
        SmPeer::ServiceWithKeys service(c.cardKeys);
        const auto file = SerialFile(card, card.serial);
        const auto channel = c.generation == 1
            ? EstablishSymSC(card, file, c.reference, c.kEnc, c.kMac, &service)
            : EstablishSymSCGen2(card, file, c.reference, c.kEnc, c.kMac, &service);
        ASSERT_TRUE(channel);
        // The reference passed in must be the last byte of the MSE data.
        EXPECT_EQ(c.reference, card.commands[0].data.back());
        EXPECT_TRUE(card.terminalMacOk);
        // Gen1 hands the service the card's cryptogram without its MAC, gen2 the whole answer.
        EXPECT_EQ(c.toService, service.cardAnswer.size());
        // The terminal token handed to the service must begin with the terminal's random number.
        EXPECT_EQ(HexText(card.rndIfd), HexText(SmPeer::Part(service.terminalToken, 0, card.rndIfd.size())));
        // Session key lengths follow the card's keys: 16 bytes for gen1, 32 for gen2.
        card.Derive(c.generation == 1 ? 16 : 32, c.generation == 1 ? 16 : 32);
        ExpectWorkingChannel(c.generation, *channel, card);
    }
}

TEST(Establishment, CardAnswersThatMustNotOpenAChannel)
{
    struct Case {
        const char* name;
        int generation;
        std::function<void(AuthenticatingCard&)> spoil;
        ErrorCode code;
        std::string message;
        std::size_t commandsSent;
    };
    // A wrong-length challenge stops after GET CHALLENGE, so two commands go out; every other
    // failure follows the MUTUAL AUTHENTICATE answer, so three. A 4- or 12-byte gen1 challenge
    // surfaces as the SSC length error. Gen2 turns InvalidResponse and InternalError into 'No
    // implementation.' but passes CardRemoved and ConnectionReset through; gen1 passes
    // InvalidResponse through.
    const Case cases[] = {
        {"gen1: one bit of the card's MAC", 1, [](AuthenticatingCard& c) { c.flipMac = true; },
         ErrorCode::SecureChannelCorrupt, "Wrong MAC.", 3},
        {"gen2: one bit of the card's MAC", 2, [](AuthenticatingCard& c) { c.flipMac = true; },
         ErrorCode::SecureChannelCorrupt, "Wrong MAC.", 3},
        {"gen2: no MAC at all", 2, [](AuthenticatingCard& c) { c.macLength = 0; }, ErrorCode::SecureChannelCorrupt,
         "Wrong MAC.", 3},
        {"gen2: a MAC of 4 bytes", 2, [](AuthenticatingCard& c) { c.macLength = 4; },
         ErrorCode::SecureChannelCorrupt, "Wrong MAC.", 3},
        {"gen1: echo swapped", 1, [](AuthenticatingCard& c) { c.swapEcho = true; }, ErrorCode::SecureChannelCorrupt,
         "Wrong rndIfd or snIfd.", 3},
        {"gen2: echo swapped", 2, [](AuthenticatingCard& c) { c.swapEcho = true; }, ErrorCode::SecureChannelCorrupt,
         "Wrong rndIfd or snIfd.", 3},
        {"gen1: challenge of 4 bytes", 1, [](AuthenticatingCard& c) { c.challengeLength = 4; },
         ErrorCode::InvalidArgument, "SSC must be 8 bytes long.", 2},
        {"gen1: challenge of 12 bytes", 1, [](AuthenticatingCard& c) { c.challengeLength = 12; },
         ErrorCode::InvalidArgument, "SSC must be 8 bytes long.", 2},
        {"gen2: challenge of 4 bytes", 2, [](AuthenticatingCard& c) { c.challengeLength = 4; },
         ErrorCode::SecureChannelCorrupt, "Card challenge too short.", 2},
        {"gen1: card refuses MUTUAL AUTHENTICATE", 1, [](AuthenticatingCard& c) { c.authenticateThrows = ErrorCode::InvalidResponse; },
         ErrorCode::InvalidResponse, "card gone", 3},
        {"gen2: card refuses MUTUAL AUTHENTICATE", 2,
         [](AuthenticatingCard& c) { c.authenticateThrows = ErrorCode::InvalidResponse; },
         ErrorCode::SecureChannelCorrupt, "No implementation.", 3},
        {"gen1: card removed", 1, [](AuthenticatingCard& c) { c.authenticateThrows = ErrorCode::CardRemoved; },
         ErrorCode::CardRemoved, "card gone", 3},
        {"gen2: card removed", 2, [](AuthenticatingCard& c) { c.authenticateThrows = ErrorCode::CardRemoved; },
         ErrorCode::CardRemoved, "card gone", 3},
        {"gen2: card reset", 2, [](AuthenticatingCard& c) { c.authenticateThrows = ErrorCode::ConnectionReset; },
         ErrorCode::ConnectionReset, "card gone", 3},
        {"gen2: anything else", 2, [](AuthenticatingCard& c) { c.authenticateThrows = ErrorCode::InternalError; },
         ErrorCode::SecureChannelCorrupt, "No implementation.", 3},
        {"gen1: answer without data", 1, [](AuthenticatingCard& c) { c.authenticateStatus = 0x9000; },
         ErrorCode::SecureChannelCorrupt, "Mutual authentication answer too short.", 3},
        {"gen2: answer without data", 2, [](AuthenticatingCard& c) { c.authenticateStatus = 0x9000; },
         ErrorCode::SecureChannelCorrupt, "Mutual authentication answer too short.", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an unspoiled card with its generation's keys, so spoil changes one
        // thing only.
        const CardKeys keys = c.generation == 1 ? CardKeys{1, Gen1Enc, Gen1Mac} : CardKeys{2, Gen2Enc, Gen2Mac};
        AuthenticatingCard card(keys);
        c.spoil(card);
        const TerminalException e = CatchTerminal(
            [&] { Establish(c.generation, card, SerialFile(card, card.serial), 1, keys.kEnc, keys.kMac); });
        ExpectError(e, c.code, c.message);
        // The command count shows at which step the opening stopped.
        EXPECT_EQ(c.commandsSent, card.commands.size());
    }
}

TEST(Establishment, RefusalsOfTheCardPassThroughAsItsStatusWord)
{
    // With the card's own Send, a refused MSE or GET CHALLENGE ends the opening there.
    for (const int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        ScriptedHandler handler;
        // With raiseOnStatus, a non-9000 answer throws; the test expects InvalidResponse with the
        // status as the message.
        handler.raiseOnStatus = true;
        // The very first answer, to MSE, is a refusal, so only one command goes out.
        handler.Answer("6A88");
        const bytes key = generation == 1 ? Gen1Enc : Gen2Enc;
        ExpectError(CatchTerminal([&] { Establish(generation, handler, SerialFile(handler, bytes(8)), 1, key, key); }),
                    ErrorCode::InvalidResponse, "6A88");
        EXPECT_EQ(1u, handler.sent.size());

        ScriptedHandler challenged;
        challenged.raiseOnStatus = true;
        // MSE succeeds and GET CHALLENGE is refused with 6985, so two commands go out.
        challenged.Answer("9000").Answer("6985");
        ExpectError(
            CatchTerminal([&] { Establish(generation, challenged, SerialFile(challenged, bytes(8)), 1, key, key); }),
            ErrorCode::InvalidResponse, "6985");
        EXPECT_EQ(2u, challenged.sent.size());
    }
}

TEST(Establishment, Gen2CardAnswering6300IsNoImplementation)
{
    ScriptedHandler handler;
    handler.raiseOnStatus = true;
    // MSE is accepted and a 16-byte challenge is returned, then MUTUAL AUTHENTICATE gets 6300.
    // Gen2 reports that as SecureChannelCorrupt, as with a refusal in the table above.
    handler.Answer("9000").Answer("00112233445566778899AABBCCDDEEFF9000").Answer("6300");
    ExpectError(CatchTerminal([&] { EstablishSymSCGen2(handler, SerialFile(handler, bytes(8)), 1, Gen2Enc, Gen2Mac,
                                                       nullptr); }),
                ErrorCode::SecureChannelCorrupt, "No implementation.");
}

TEST(Establishment, BadArgumentsStopBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        int generation;
        std::function<std::shared_ptr<File>(ICommandHandler&)> file;
        bytes kEnc;
        ErrorCode code;
        std::string message;
    };
    // eight gives a valid 8-byte serial, so in the last case only the key is wrong.
    const auto eight = [](ICommandHandler& h) { return SerialFile(h, bytes(8, 0x11)); };
    // A missing file is an argument error, while a short or empty serial is SecureChannelCorrupt.
    // A 24-byte gen2 key gets the channel's own key-length message.
    const Case cases[] = {
        {"gen1: no serial-number file", 1, [](ICommandHandler&) { return std::shared_ptr<File>(); }, Gen1Enc,
         ErrorCode::InvalidArgument, "Serial number file is missing."},
        {"gen1: serial number of 7 bytes", 1, [](ICommandHandler& h) { return SerialFile(h, bytes(7)); }, Gen1Enc,
         ErrorCode::SecureChannelCorrupt, "Serial number too short."},
        {"gen2: empty serial-number file", 2, [](ICommandHandler& h) { return SerialFile(h, bytes()); }, Gen2Enc,
         ErrorCode::SecureChannelCorrupt, "Serial number too short."},
        {"gen2: key of 24 bytes", 2, eight, bytes(24), ErrorCode::InvalidArgument,
         "KEnc must be 16 or 32 bytes long."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHandler handler;
        const bytes kMac = c.generation == 1 ? Gen1Mac : Gen2Mac;
        ExpectError(CatchTerminal([&] { Establish(c.generation, handler, c.file(handler), 1, c.kEnc, kMac); }), c.code,
                    c.message);
        // No case may send anything to the card.
        EXPECT_TRUE(handler.sent.empty());
    }
}

TEST(Establishment, RemoteFailuresPassThrough)
{
    // While failFirst is set, the service fails its first call. Otherwise it leaves the terminal
    // token unchanged and answers a 40-byte card token.
    struct FailingService : IRemoteAuthentication {
        bool failFirst = true;
        void MutualAuthenticate(bytes&) override
        {
            if (failFirst)
                throw TerminalException(ErrorCode::InternalError, "Error calling MutualAuthenticate.Down.");
        }
        // Answers a token too short to hold the echo and the key half.
        void VerifyMutualAuthenticate(bytes& answer) override { answer = bytes(40); }
    };
    for (const int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        FailingService service;
        AuthenticatingCard card(generation == 1 ? CardKeys{1, Gen1Enc, Gen1Mac} : CardKeys{2, Gen2Enc, Gen2Mac});
        card.checkTerminalMac = false;
        // The local keys are empty for gen1 and 32 bytes for gen2, as in the remote-service test.
        const bytes zero(generation == 1 ? 0 : 32);
        ExpectError(CatchTerminal([&] { Establish(generation, card, SerialFile(card, card.serial), 2, zero, zero,
                                                  &service); }),
                    ErrorCode::InternalError, "Error calling MutualAuthenticate.Down.");
        // The failure comes after MSE and GET CHALLENGE and before MUTUAL AUTHENTICATE is sent.
        EXPECT_EQ(2u, card.commands.size());

        service.failFirst = false;
        card.commands.clear();
        // The card answers 6700 to the unprotected token; a scripted answer stands in.
        ScriptedHandler handler;
        // The script answers MSE with 9000, then an 8- or 16-byte challenge, then a 72- or 96-byte
        // card answer. The service's 40-byte token then fails the length check.
        handler.Answer("9000").AnswerBytes(SmPeer::Cat(bytes(generation == 1 ? 8 : 16, 1), Hex("9000")))
            .AnswerBytes(SmPeer::Cat(bytes(generation == 1 ? 72 : 96, 2), Hex("9000")));
        ExpectError(CatchTerminal([&] { Establish(generation, handler, SerialFile(handler, bytes(8)), 2, zero, zero,
                                                  &service); }),
                    ErrorCode::SecureChannelCorrupt, "Card token too short.");
    }
}
