/*
 * Checks that a PIN, a private key and an identity file built on a shared Card reach the card
 * through it while the card is owned, and fail with CardRemoved once the last shared owner is
 * reset. A ScriptedHandler acts as the connection: each Expect queues a command with its reply,
 * and Done at the end checks that every queued exchange was used.
 */
#include "Terminal/Card/Card.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include "tests/Terminal/Support/CatchTerminal.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Dov::Ziruvorozo::Terminal;
using Testing::CatchTerminal;
using Testing::ScriptedHandler;

// Objects made on a Card, as the profiles make them, work through the card
// while it lives and report a removed card once the last owner dropped it.
TEST(CardLifetime, ObjectsOutlivingTheirCardReportRemoval)
{
    auto connection = std::make_shared<ScriptedHandler>();
    // Queued before the Card is made, because no later step in this test sends this command.
    connection->Expect("FF CA 00 00 00", "04A1B2C3 9000");
    auto card = std::make_shared<Card>("Reader 0", "3B00", connection, false, "", "Card");

    auto pin = std::make_shared<Pin>(*card, "01", bytes{}, 3, 3, 0xFF00, 0xFF00);
    auto key = std::make_shared<PrivateKey>(*card, "01", bytes{}, 256, 0, 0xFF00, 0xFF00);
    auto identity = std::make_shared<FileIdentity>(*card, "CD00CD01", FileType::TransparentEF, 0, bytes{}, 0);
    // The objects hold the card itself as their command handler, not the connection beneath it.
    EXPECT_EQ(card.get(), pin->GetCommandHandler().get());

    // A 63C1 reply makes Verify throw PinVerificationFailed, with the PIN reference as details,
    // and leaves one try remaining.
    connection->Expect("00 20 00 01 04 31323334 00", "63C1");
    try {
        pin->Verify("1234");
        FAIL() << "expected -6";
    } catch (const TerminalException& e) {
        EXPECT_EQ(ErrorCode::PinVerificationFailed, e.code);
        EXPECT_EQ("01", e.details);
    }
    EXPECT_EQ(1, pin->GetRemTries());

    // The test held the only shared owner, so this reset ends the card, and every later call must
    // fail instead of reaching it.
    card.reset();
    EXPECT_EQ(ErrorCode::CardRemoved, CatchTerminal([&] { pin->Verify("1234"); }).code);
    EXPECT_EQ(ErrorCode::CardRemoved, CatchTerminal([&] { key->Decrypt(bytes(256, 1)); }).code);
    EXPECT_EQ(ErrorCode::CardRemoved, CatchTerminal([&] { key->ComputeDigitalSignature(bytes(32, 1)); }).code);
    // Even just asking for the handler reports the removal.
    EXPECT_EQ(ErrorCode::CardRemoved, CatchTerminal([&] { identity->GetCommandHandler(); }).code);
    EXPECT_TRUE(connection->Done());
}
