// The channels inside a card's command path: long data chained in 231-byte
// pieces, each wrapped on its own; a protected answer longer than one short
// APDU collected with GET RESPONSE before it is unwrapped; an unprotected
// error that ends the card's session.

#include "SmPeer.h"

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Card/Card.h"
#include "Terminal/SecureChannel/EidGen2SecureChannel.h"
#include "Terminal/SecureChannel/EidSecureChannel.h"
#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;
using Testing::CatchTerminal;
using Testing::Hex;
using Testing::HexText;

namespace {

// Both ends of each channel are built from these same values: the peer on the card side and the
// library's channel on the terminal side. They therefore share keys and the starting counter. Gen1
// has two 16-byte keys and an 8-byte counter; gen2 has a 32-byte encryption key, a 16-byte MAC key
// and a 16-byte counter.
const bytes Gen1Enc = Hex("0123456789ABCDEFFEDCBA9876543210");
const bytes Gen1Mac = Hex("00112233445566778899AABBCCDDEEFF");
const bytes Gen1Ssc = Hex("1122334455667788");
const bytes Gen2Enc = Hex("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4");
const bytes Gen2Mac = Hex("2B7E151628AED2A6ABF7158809CF4F3C");
const bytes Gen2Ssc = Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE");

// Byte i holds i modulo 256, so a chained piece that is dropped, repeated or reordered changes the
// joined data.
bytes Filled(std::size_t n)
{
    bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(i);
    return data;
}

// The card's end of the wire: opens every wrapped command with the peer and
// answers what `answer` makes of it; answers longer than a short APDU come
// in 256-byte parts announced with 61xx.
template <class Peer>
class ProtectedCard : public ICommandHandler {
public:
    explicit ProtectedCard(Peer peer) : peer(std::move(peer)) {}

    Peer peer;
    // By default every wrapped command is answered with empty protected data and 9000.
    std::function<ApduResponse(Peer&, const SmPeer::Opened&)> answer = [](Peer& p, const SmPeer::Opened&) {
        return p.Protect({}, 0x9000);
    };
    std::vector<ApduCommand> wrapped;
    std::vector<SmPeer::Opened> opened;
    std::vector<ApduCommand> plain;

    std::uint8_t GetMaxDataLength() override { return 0xFF; }
    void BeginTransaction() override {}
    void EndTransaction() override {}
    bool IsPresent() override { return true; }
    void Reset() override {}

    // Class FF, and any command without both secure-messaging bits of 0x0C, is recorded as plain.
    // Among these only GET RESPONSE (C0) is served, from what is left of the last answer; anything
    // else gets 6D00. A wrapped command is opened by the peer and answered by `answer`, and the
    // first part of that answer is returned.
    ApduResponse Send(const ApduCommand& command) override
    {
        // The card object reads the UID (class FF) when it is made, before any channel.
        if (command.cla == 0xFF || (command.cla & 0x0C) != 0x0C) {
            plain.push_back(command);
            if (command.ins == 0xC0)
                return NextPart();
            return ApduResponse{0x6D00, {}};
        }
        wrapped.push_back(command);
        opened.push_back(peer.Open(command));
        rest = answer(peer, opened.back());
        return NextPart();
    }

private:
    ApduResponse NextPart()
    {
        ApduResponse part;
        // An answer of at most 256 bytes goes out whole with its own status word, and the
        // remainder is cleared.
        if (rest.data.size() <= 256) {
            part = rest;
            rest = {};
            return part;
        }
        part.data.assign(rest.data.begin(), rest.data.begin() + 256);
        rest.data.erase(rest.data.begin(), rest.data.begin() + 256);
        // The status carries the count still held: a 258-byte answer goes out as 256 bytes with 61
        // 02. A remainder of exactly 256 is announced as 61 00 because of the & 0xFF.
        part.sw = static_cast<std::uint16_t>(0x6100 | (rest.data.size() & 0xFF));
        return part;
    }

    ApduResponse rest;
};

// A card whose profile opens the given channel for type 4.
class ChannelProfile : public Card {
public:
    ChannelProfile(std::shared_ptr<ICommandHandler> handler, std::function<std::shared_ptr<ISecureChannel>()> make)
        : Card("Reader 0", "3B00", std::move(handler), false, "ChannelProfile", "Card"), make(std::move(make))
    {
    }

protected:
    // The requested type is ignored; each opening gets a fresh channel from make.
    std::shared_ptr<ISecureChannel> OnOpenSecureChannel(SecureChannelType) override { return make(); }

private:
    std::function<std::shared_ptr<ISecureChannel>()> make;
};

template <class Peer>
struct Fixture {
    Fixture(Peer peer, std::function<std::shared_ptr<ISecureChannel>()> make)
        : handler(std::make_shared<ProtectedCard<Peer>>(std::move(peer))),
          card(std::make_shared<ChannelProfile>(handler, std::move(make)))
    {
        // Opening in the constructor means each test starts inside a session, after the UID read
        // that the card's construction already sent plain.
        card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    }
    std::shared_ptr<ProtectedCard<Peer>> handler;
    std::shared_ptr<ChannelProfile> card;
};

Fixture<SmPeer::Gen1Card> Gen1()
{
    return Fixture<SmPeer::Gen1Card>(SmPeer::Gen1Card(Gen1Enc, Gen1Mac, Gen1Ssc),
                                     [] { return std::make_shared<EidSecureChannel>(Gen1Enc, Gen1Mac, Gen1Ssc); });
}

Fixture<SmPeer::Gen2Card> Gen2()
{
    return Fixture<SmPeer::Gen2Card>(SmPeer::Gen2Card(Gen2Enc, Gen2Mac, Gen2Ssc), [] {
        return std::make_shared<EidGen2SecureChannel>(Gen2Enc, Gen2Mac, Gen2Ssc);
    });
}

template <class F>
void ExpectChainedInPieces(F f)
{
    // Under the channel the card offers 231 data bytes per command instead of the connection's
    // 0xFF.
    EXPECT_EQ(231, f.card->GetMaxDataLength());
    const bytes data = Filled(500);
    const ApduResponse response = f.card->Send(MakeApdu(0x00, 0xD6, 0x00, 0x00, data));
    EXPECT_EQ(0x9000, response.sw);

    // The 500 bytes split as 231 + 231 + 38. The first two pieces carry class 1C, which is the
    // chaining bit 0x10 over the secure-messaging bits 0x0C. The last piece, with plain 0C, ends
    // the chain.
    ASSERT_EQ(3u, f.handler->wrapped.size());
    EXPECT_EQ(0x1C, f.handler->wrapped[0].cla);
    EXPECT_EQ(0x1C, f.handler->wrapped[1].cla);
    EXPECT_EQ(0x0C, f.handler->wrapped[2].cla);
    bytes joined;
    const std::size_t sizes[] = {231, 231, 38};
    for (std::size_t i = 0; i < 3; ++i) {
        // Each piece's MAC must check, and the peer's unwrapped data, joined in order, must equal
        // what was sent.
        EXPECT_TRUE(f.handler->opened[i].macOk) << "piece " << i;
        EXPECT_EQ(sizes[i], f.handler->opened[i].data.size());
        joined = SmPeer::Cat(joined, f.handler->opened[i].data);
    }
    EXPECT_EQ(HexText(data), HexText(joined));
}

} // namespace

TEST(ChannelOnCard, Gen1ChainsLongDataIn231BytePieces)
{
    ExpectChainedInPieces(Gen1());
}

TEST(ChannelOnCard, Gen2ChainsLongDataIn231BytePieces)
{
    ExpectChainedInPieces(Gen2());
}

TEST(ChannelOnCard, Gen2AnswerOf258ProtectedBytesComesThroughGetResponse)
{
    // By the test's name, both content lengths come out as 258 protected bytes. The card therefore
    // sends 256 with 61 02, and the library must fetch the last two with one GET RESPONSE before
    // unwrapping.
    for (const std::size_t length : {224u, 231u}) {
        SCOPED_TRACE(length);
        auto f = Gen2();
        const bytes content = Filled(length);
        f.handler->answer = [&](SmPeer::Gen2Card& peer, const SmPeer::Opened&) {
            return peer.Protect(content, 0x9000);
        };
        const ApduResponse response = f.card->Send(MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, 0x00));
        EXPECT_EQ(0x9000, response.sw);
        EXPECT_EQ(HexText(content), HexText(response.data));
        // The UID read when the card was made, then one GET RESPONSE for the last two bytes.
        ASSERT_EQ(2u, f.handler->plain.size());
        EXPECT_EQ("00C0000002", HexText(EncodeApdu(f.handler->plain[1])));
    }
}

TEST(ChannelOnCard, ProtectedErrorReachesTheCallerAsItsStatusWord)
{
    auto f = Gen1();
    // A properly protected 6A82 surfaces as InvalidResponse with the status as its message and
    // leaves the session open.
    f.handler->answer = [](SmPeer::Gen1Card& peer, const SmPeer::Opened&) { return peer.Protect({}, 0x6A82); };
    const TerminalException e = CatchTerminal([&] { f.card->Send(MakeApdu(0x00, 0xA4, 0x09, 0x0C, Hex("3F00"))); });
    EXPECT_EQ(ErrorCode::InvalidResponse, e.code);
    EXPECT_EQ("6A82", e.message);
    ASSERT_TRUE(f.card->GetSecureChannel());
    EXPECT_FALSE(f.card->GetSecureChannel()->SessionEnded());
}

TEST(ChannelOnCard, UnprotectedErrorClosesTheChannelAtOnce)
{
    for (const std::uint16_t sw : {0x6987, 0x6988}) {
        SCOPED_TRACE(sw);
        auto f = Gen2();
        std::vector<SecureChannelType> announced;
        // Records every secure-channel change announced while the failing command runs. It is
        // disconnected before the checks so no later change writes into a vector that ends with
        // this iteration.
        const auto connection = CardBase::_secureChannelChanged.connect(
            [&](const std::string&, SecureChannelType type, const std::shared_ptr<ISecureChannel>&) {
                announced.push_back(type);
            });
        // 6987 and 6988 come back with no secure-messaging wrapping, which must end the session at
        // once.
        f.handler->answer = [sw](SmPeer::Gen2Card&, const SmPeer::Opened&) { return ApduResponse{sw, {}}; };
        const TerminalException e =
            CatchTerminal([&] { f.card->Send(MakeApdu(0x00, 0x20, 0x00, 0x81, Hex("31323334"))); });
        connection.disconnect();
        // The caller sees the card's status word, and no ended channel is left installed.
        EXPECT_EQ(ErrorCode::InvalidResponse, e.code);
        EXPECT_EQ(sw, e.StatusWord());
        EXPECT_FALSE(f.card->GetSecureChannel());
        EXPECT_EQ(SecureChannelType::None, f.card->GetSecureChannelType());
        EXPECT_EQ(std::vector<SecureChannelType>{SecureChannelType::None}, announced);
        EXPECT_EQ(0xFF, f.card->GetMaxDataLength()); // the connection's limit again

        // The next command goes out plain, not under the ended session.
        const std::size_t plainBefore = f.handler->plain.size();
        CatchTerminal([&] { f.card->Send(MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, 0x10)); });
        // The count stays at the one failed wrapped command, and the read went out plain.
        EXPECT_EQ(1u, f.handler->wrapped.size());
        EXPECT_EQ(plainBefore + 1, f.handler->plain.size());
    }
}

TEST(ChannelOnCard, ForgedPlainSuccessIsASecureChannelFailure)
{
    auto f = Gen1();
    // A bare 9000 to a wrapped command lacks the protected objects, so it is treated as a corrupt
    // channel and the channel is removed.
    f.handler->answer = [](SmPeer::Gen1Card&, const SmPeer::Opened&) { return ApduResponse{0x9000, {}}; };
    const TerminalException e = CatchTerminal([&] { f.card->Send(MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, 0x10)); });
    EXPECT_EQ(ErrorCode::SecureChannelCorrupt, e.code);
    EXPECT_EQ("Secure channel unwrap response failed. Response data is empty! Error code [-8]", e.message);
    EXPECT_FALSE(f.card->GetSecureChannel());
}
