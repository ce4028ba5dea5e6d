// The stand-in's card cryptography against published values, so that the
// client tests and any later channel tests rest on known-good primitives.
#include "tests/standins/CasCardCrypto.h"

#include <gtest/gtest.h>

#include <string>

namespace Dov::Ziruvorozo::StandIns {
namespace {

Bytes Hex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(CasCardCrypto, RetailMacMatchesTheIcaoWorkedExample)
{
    // ICAO Doc 9303 Part 11: READ BINARY with Le 04 under KSmac, SSC
    // 887022120C06C229 (already incremented), padded header and DO 97.
    const Bytes macInput = Hex("887022120C06C229" "0CB0000080000000" "970104");
    EXPECT_EQ(RetailMac(Hex("F1CB1F1FB5ADF208806B89DC579DC1F8"), macInput), Hex("ED6705417E96BA55"));
}

TEST(CasCardCrypto, AesCmacMatchesRfc4493)
{
    const Bytes key = Hex("2B7E151628AED2A6ABF7158809CF4F3C");
    EXPECT_EQ(AesCmac(key, Bytes()), Hex("BB1D6929E95937287FA37D129B756746"));
    EXPECT_EQ(AesCmac(key, Hex("6BC1BEE22E409F96E93D7E117393172A")), Hex("070A16B46B4D4144F79BDD9DD04A287C"));
}

TEST(CasCardCrypto, TokensRoundTripAndBrokenAnswersAreRefused)
{
    const CasCardKeys gen1{1, Hex("404142434445464748494A4B4C4D4E4F"), Hex("505152535455565758595A5B5C5D5E5F")};
    const CasCardKeys gen2{2, Hex("606162636465666768696A6B6C6D6E6F"), Hex("707172737475767778797A7B7C7D7E7F")};
    Bytes token(80);
    for (std::size_t i = 0; i < token.size(); ++i)
        token[i] = static_cast<std::uint8_t>(i * 7);

    // First generation: what the card receives checks under its keys.
    const Bytes gen1Token(token.begin(), token.begin() + 64);
    const Bytes protected1 = ProtectTerminalToken(gen1, gen1Token);
    ASSERT_EQ(protected1.size(), 72u);
    const Bytes cryptogram1(protected1.begin(), protected1.begin() + 64);
    EXPECT_EQ(RetailMac(gen1.macKey, cryptogram1), Bytes(protected1.begin() + 64, protected1.end()));
    EXPECT_EQ(OpenCardToken(gen1, cryptogram1), gen1Token);

    // Second generation: the card's answer carries its CMAC, whole or cut.
    Bytes answer = AesCbc(gen2.encKey, token, true);
    const Bytes mac = AesCmac(gen2.macKey, answer);
    Bytes whole = answer;
    whole.insert(whole.end(), mac.begin(), mac.end());
    Bytes cut = answer;
    cut.insert(cut.end(), mac.begin(), mac.begin() + 8);
    EXPECT_EQ(OpenCardToken(gen2, whole), token);
    EXPECT_EQ(OpenCardToken(gen2, cut), token);
    EXPECT_EQ(ProtectTerminalToken(gen2, token), whole);

    whole.back() ^= 0x01;
    EXPECT_THROW(OpenCardToken(gen2, whole), TokenRefused);
    EXPECT_THROW(OpenCardToken(gen2, answer), TokenRefused); // no MAC at all
    EXPECT_THROW(OpenCardToken(gen1, Bytes(63)), TokenRefused);
}

} // namespace
} // namespace Dov::Ziruvorozo::StandIns
