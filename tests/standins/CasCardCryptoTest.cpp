// The stand-in's card cryptography: the virtual card's primitives it rests on
// against published values, and the stand-in's handling of the two tokens.
#include "tests/standins/CasCardCrypto.h"

#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/CardSmCrypto.h"
#include "tests/vcard/MutualAuthentication.h"

#include <gtest/gtest.h>

#include <string>

namespace Dov::Ziruvorozo::StandIns {
namespace {

namespace Vcard = Terminal::Vcard;
namespace SmCrypto = Terminal::Vcard::SmCrypto;

// Reads two hex digits at a time; an odd trailing digit is ignored.
Bytes Hex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

Vcard::Bytes Plain(const Bytes& value)
{
    return Vcard::Bytes(value.begin(), value.end());
}

// Converts both keys into the card's plain buffers in enc, mac order, the form the card's
// ProtectToken takes.
Vcard::ChannelKeyPair Pair(const CasCardKeys& keys)
{
    return {Plain(keys.encKey), Plain(keys.macKey)};
}

TEST(CasCardCrypto, RetailMacMatchesTheIcaoWorkedExample)
{
    // ICAO Doc 9303 Part 11: READ BINARY with Le 04 under KSmac, SSC
    // 887022120C06C229 (already incremented), padded header and DO 97.
    const Vcard::Bytes macInput = Vcard::BytesOfHex("887022120C06C229" "0CB0000080000000" "970104");
    // RetailMac is given input already padded to the 8-byte block, so padding is the caller's job.
    EXPECT_EQ(SmCrypto::RetailMac(Vcard::BytesOfHex("F1CB1F1FB5ADF208806B89DC579DC1F8"), SmCrypto::Pad(macInput, 8)),
              Vcard::BytesOfHex("ED6705417E96BA55"));
}

TEST(CasCardCrypto, AesCmacMatchesRfc4493)
{
    const Vcard::Bytes key = Vcard::BytesOfHex("2B7E151628AED2A6ABF7158809CF4F3C");
    // The empty message runs the padded-last-block path of CMAC; the single whole block runs the
    // unpadded one.
    EXPECT_EQ(SmCrypto::AesCmac(key, {}), Vcard::BytesOfHex("BB1D6929E95937287FA37D129B756746"));
    EXPECT_EQ(SmCrypto::AesCmac(key, Vcard::BytesOfHex("6BC1BEE22E409F96E93D7E117393172A")),
              Vcard::BytesOfHex("070A16B46B4D4144F79BDD9DD04A287C"));
}

TEST(CasCardCrypto, TheStandInHoldsTheImagesRemoteKeys)
{
    // Both generations must match the very fixture keys the card images hold, so the service side
    // and the card derive the same channel.
    for (const int generation : {1, 2}) {
        const CasCardKeys keys = FixtureRemoteKeys(generation);
        const auto pair = Vcard::FixtureChannelKeys(generation, generation == 1 ? Vcard::kGen1AdminChannelKey
                                                                                : Vcard::kGen2AdminChannelKey);
        EXPECT_EQ(keys.generation, generation);
        EXPECT_EQ(keys.encKey, pair.enc);
        EXPECT_EQ(keys.macKey, pair.mac);
    }
}

TEST(CasCardCrypto, TokensRoundTripAndBrokenAnswersAreRefused)
{
    const CasCardKeys gen1{1, Hex("404142434445464748494A4B4C4D4E4F"), Hex("505152535455565758595A5B5C5D5E5F")};
    const CasCardKeys gen2{2, Hex("606162636465666768696A6B6C6D6E6F"), Hex("707172737475767778797A7B7C7D7E7F")};
    Bytes token(80);
    // Byte i is i*7 cut to 8 bits; for example, byte 40 is 280 mod 256 = 24.
    for (std::size_t i = 0; i < token.size(); ++i)
        token[i] = static_cast<std::uint8_t>(i * 7);

    // First generation: what the card receives checks under its keys.
    const Bytes gen1Token(token.begin(), token.begin() + 64);
    const Bytes protected1 = ProtectTerminalToken(gen1, gen1Token);
    ASSERT_EQ(protected1.size(), 72u);
    const Bytes cryptogram1(protected1.begin(), protected1.begin() + 64);
    // The MAC is recomputed on its own over the padded cryptogram, checking the layout, not just a
    // round trip.
    EXPECT_EQ(SmCrypto::RetailMac(Plain(gen1.macKey), SmCrypto::Pad(Plain(cryptogram1), 8)),
              Vcard::Bytes(protected1.begin() + 64, protected1.end()));
    // A first-generation answer carries no MAC, so the bare cryptogram opens.
    EXPECT_EQ(OpenCardToken(gen1, cryptogram1), gen1Token);

    // Second generation: the card's answer carries its CMAC, whole or cut.
    const Vcard::Bytes whole = Vcard::ProtectToken(2, Pair(gen2), Plain(token));
    const Vcard::Bytes answer(whole.begin(), whole.begin() + 80);
    // whole is 80 + 16 = 96 bytes; cut keeps only the first 8 MAC bytes.
    Vcard::Bytes cut(whole.begin(), whole.begin() + 88);
    EXPECT_EQ(OpenCardToken(gen2, Bytes(whole.begin(), whole.end())), token);
    EXPECT_EQ(OpenCardToken(gen2, Bytes(cut.begin(), cut.end())), token);
    // The zero IV makes protection deterministic, so the service's output equals the card's own
    // bytes exactly.
    EXPECT_EQ(ProtectTerminalToken(gen2, token), whole);

    Bytes broken(whole.begin(), whole.end());
    // Changing the last MAC byte must fail the constant-time compare.
    broken.back() ^= 0x01;
    EXPECT_THROW(OpenCardToken(gen2, broken), TokenRefused);
    // 80 bytes is below the 88-byte minimum.
    EXPECT_THROW(OpenCardToken(gen2, Bytes(answer.begin(), answer.end())), TokenRefused); // no MAC at all
    // Both 63 and 60 are not multiples of the 8-byte block.
    EXPECT_THROW(OpenCardToken(gen1, Bytes(63)), TokenRefused);
    EXPECT_THROW(ProtectTerminalToken(gen1, Bytes(60)), TokenRefused);
}

} // namespace
} // namespace Dov::Ziruvorozo::StandIns
