// RESET RETRY COUNTER as the card manager sends it: with new reference data
// (P1 02) or none (P1 03) once the PIN's access rules are met (the PUK for
// an unblocking, the identification PIN for the activation's resets of the
// signature PIN and the PUK), and with the PUK in the data (P1 00, 01).
#include "tests/vcard/CardExchange.h"
#include "tests/vcard/CardImageDifferences.h"
#include "tests/vcard/CardImageParts.h"
#include "tests/vcard/FamilyLayouts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal::Vcard;
using namespace Dov::Ziruvorozo::Terminal::Vcard::Testing;

namespace {

// The PIN rules of a configured eID card: the identification PIN is reset
// under the PUK only; the signature PIN, the administrator PIN and the PUK
// under the PUK or the identification PIN.
constexpr const char* kIdentificationRule = "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD";
constexpr const char* kSignatureRule = "F3A9A9BCA6A7F3FFFFB8AEAD";
constexpr const char* kPukRule = "F3A9A7BCA6A7F3FFADB8AEAD";
// The health card's identification PIN is never reset.
constexpr const char* kNeverResetRule = "F3A7A7FFA6A6F3FFFFFFAEA7F3FFFFFFFFAD";

std::string Hex(const std::string& text) { return HexOf(Bytes(text.begin(), text.end())); }

// Signature PIN with 2 of 6 tries left, identification PIN with 1 of 6,
// the PUK with 4 of 6, a PIN 07 whose rules never allow the reset.
CardImage PinCard()
{
    CardImage image;
    image.atr = BytesOfHex("3B00");
    image.appletStatus = 4;
    image.pins[0x01] = ImageParts::MakePin(0x01, "123456", 6, 6, 8, kSignatureRule, {1, 2, 1});
    image.pins[0x01].remainingTries = 2;
    image.pins[0x02] = ImageParts::MakePin(0x02, "234567", 6, 6, 8, kIdentificationRule, {1, 2, 1});
    image.pins[0x02].remainingTries = 1;
    image.pins[0x03] = ImageParts::MakePin(0x03, "34567890", 3, 6, 8, kPukRule, {1, 2, 2});
    image.pins[0x05] = ImageParts::MakePin(0x05, "1234567890", 6, 10, 10, kPukRule, {1, 2, 2});
    image.pins[0x05].remainingTries = 4;
    image.pins[0x07] = ImageParts::MakePin(0x07, "777777", 3, 6, 8, kNeverResetRule, {1, 2, 1});
    return image;
}

const std::string kVerifyPuk = "002000050A" + Hex("1234567890");
const std::string kVerifyIdentification = "0020000206" + Hex("234567");

struct Row {
    const char* name;
    std::vector<std::string> before; // commands sent first, each answered 9000
    std::string command;
    std::uint16_t sw;
    std::uint8_t ref;       // the PIN the command addresses
    std::string value;      // its value afterwards
    std::uint8_t tries;     // its tries left afterwards
    std::uint8_t pukTries;  // the PUK's tries left afterwards
};

TEST(ResetRetryCounter, AsTheCardManagerSendsItAndItsRefusals)
{
    const std::vector<Row> rows = {
        // Unblocking: the PUK verified, then the new value (or none).
        {"identification PIN, new value after the PUK", {kVerifyPuk}, "002C020206" + Hex("654321"), 0x9000, 0x02, "654321", 6, 6},
        {"identification PIN, no value after the PUK", {kVerifyPuk}, "002C0302", 0x9000, 0x02, "234567", 6, 6},
        {"signature PIN after the PUK", {kVerifyPuk}, "002C020108" + Hex("87654321"), 0x9000, 0x01, "87654321", 6, 6},
        // Activation: the identification PIN verified, then the signature PIN and the PUK.
        {"signature PIN after the identification PIN", {kVerifyIdentification}, "002C020106" + Hex("111111"), 0x9000, 0x01, "111111", 6, 4},
        {"PUK after the identification PIN", {kVerifyIdentification}, "002C02050A" + Hex("0987654321"), 0x9000, 0x05, "0987654321", 6, 6},
        {"blanks as long as the maximum", {kVerifyIdentification}, "002C020108" + Hex("        "), 0x9000, 0x01, "        ", 6, 4},
        // The resetting code in the data.
        {"PUK and new value", {}, "002C000210" + Hex("1234567890") + Hex("654321"), 0x9000, 0x02, "654321", 6, 6},
        {"PUK alone", {}, "002C01020A" + Hex("1234567890"), 0x9000, 0x02, "234567", 6, 6},
        {"wrong PUK and new value", {}, "002C000210" + Hex("1234567899") + Hex("654321"), 0x63C3, 0x02, "234567", 1, 3},
        {"PUK too short for a value", {}, "002C00020A" + Hex("1234567890"), 0x63C3, 0x02, "234567", 1, 3},
        {"PUK and a value too long", {}, "002C000213" + Hex("1234567890") + Hex("123456789"), 0x6A80, 0x02, "234567", 1, 4},
        // Refusals.
        {"identification PIN after itself", {kVerifyIdentification}, "002C020206" + Hex("654321"), 0x6982, 0x02, "234567", 6, 4},
        {"signature PIN with nothing verified", {}, "002C020106" + Hex("111111"), 0x6982, 0x01, "123456", 2, 4},
        {"no value with nothing verified", {}, "002C0302", 0x6982, 0x02, "234567", 1, 4},
        {"PIN whose rules never allow it", {kVerifyPuk, kVerifyIdentification}, "002C020706" + Hex("111111"), 0x6982, 0x07, "777777", 3, 6},
        {"value too short", {kVerifyPuk}, "002C020205" + Hex("12345"), 0x6A80, 0x02, "234567", 1, 6},
        {"value too long", {kVerifyPuk}, "002C020209" + Hex("123456789"), 0x6A80, 0x02, "234567", 1, 6},
        {"new reference data without data", {kVerifyPuk}, "002C0202", 0x6700, 0x02, "234567", 1, 6},
        {"no reference data with data", {kVerifyPuk}, "002C030206" + Hex("654321"), 0x6700, 0x02, "234567", 1, 6},
        {"P1 04", {kVerifyPuk}, "002C040206" + Hex("654321"), 0x6A86, 0x02, "234567", 1, 6},
        {"unknown PIN", {kVerifyPuk}, "002C020806" + Hex("654321"), 0x6A88, 0x02, "234567", 1, 6},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualCard card(PinCard());
        for (const auto& command : row.before)
            ASSERT_EQ(Tx(card, command).sw, 0x9000);
        EXPECT_EQ(Tx(card, row.command).sw, row.sw);
        const CardImage after = card.Snapshot();
        const CardPin& pin = after.pins.at(row.ref);
        EXPECT_EQ(std::string(pin.value.begin(), pin.value.end()), row.value);
        EXPECT_EQ(pin.remainingTries, row.tries);
        EXPECT_EQ(after.pins.at(0x05).remainingTries, row.pukTries);
    }
}

TEST(ResetRetryCounter, UnblockedPinTakesItsNewValueAndIsNoLongerVerified)
{
    CardImage image = PinCard();
    image.pins[0x02].remainingTries = 0;
    VirtualCard card(image);
    ASSERT_EQ(Tx(card, kVerifyIdentification).sw, 0x6983);
    ASSERT_EQ(Tx(card, kVerifyPuk).sw, 0x9000);
    ASSERT_EQ(Tx(card, "002C020206" + Hex("654321")).sw, 0x9000);
    EXPECT_EQ(Tx(card, "00200002").sw, 0x63C6); // status: not verified, every try back
    EXPECT_EQ(Tx(card, kVerifyIdentification).sw, 0x63C5);
    EXPECT_EQ(Tx(card, "0020000206" + Hex("654321")).sw, 0x9000);

    // A reset forgets the PUK: the next reset is refused and changes nothing.
    card.Reset();
    const CardImage before = card.Snapshot();
    EXPECT_EQ(Tx(card, "002C0302").sw, 0x6982);
    EXPECT_TRUE(CardImageDifferences(before, card.Snapshot()).empty());
}

TEST(ResetRetryCounter, BlockedPukRefusesTheResettingCodeWithoutCountingIt)
{
    CardImage image = PinCard();
    image.pins[0x05].remainingTries = 0;
    VirtualCard card(image);
    EXPECT_EQ(Tx(card, "002C01020A" + Hex("1234567890")).sw, 0x6983);
    EXPECT_EQ(Tx(card, "002C0302").sw, 0x6982);
    EXPECT_TRUE(CardImageDifferences(image, card.Snapshot()).empty());
    // Without a PUK on the card there is no resetting code.
    image.pins.erase(0x05);
    VirtualCard withoutPuk(image);
    EXPECT_EQ(Tx(withoutPuk, "002C01020A" + Hex("1234567890")).sw, 0x6A88);
}

// The user authentication of a condition is the one the card's security
// environment names: here environment 0C asks for the administrator PIN.
TEST(ResetRetryCounter, ConditionTakesThePinOfTheCardsOwnEnvironment)
{
    CardImage image = PinCard();
    Layouts::AddSecurityEnvironments(image, true);
    VirtualCard configured(image);
    ASSERT_EQ(Tx(configured, kVerifyPuk).sw, 0x9000);
    EXPECT_EQ(Tx(configured, "002C0302").sw, 0x9000);

    image.sdos.at(0xBFFB0C).templates.back().value = BytesOfHex("A40980018C83010C9501C0A409800100830103950108");
    VirtualCard other(image);
    ASSERT_EQ(Tx(other, kVerifyPuk).sw, 0x9000);
    EXPECT_EQ(Tx(other, "002C0302").sw, 0x6982);
    ASSERT_EQ(Tx(other, "0020000308" + Hex("34567890")).sw, 0x9000);
    EXPECT_EQ(Tx(other, "002C0302").sw, 0x9000);
}

// A PIN without access rules (a hand-made image) is reset under the PUK.
TEST(ResetRetryCounter, PinWithoutRulesIsResetUnderThePuk)
{
    CardImage image = PinCard();
    image.pins[0x02].accessRules.clear();
    VirtualCard card(image);
    ASSERT_EQ(Tx(card, kVerifyIdentification).sw, 0x9000);
    EXPECT_EQ(Tx(card, "002C0302").sw, 0x6982);
    ASSERT_EQ(Tx(card, kVerifyPuk).sw, 0x9000);
    EXPECT_EQ(Tx(card, "002C0302").sw, 0x9000);
}

} // namespace
