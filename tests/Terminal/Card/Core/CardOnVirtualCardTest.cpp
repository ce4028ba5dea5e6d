/*
 * Runs a plain card against an in-memory virtual card with a blank image instead of a scripted
 * handler. The fixture builds the handler first and then asks the registry for a card on "3b00",
 * an ATR with no profile, so every test works with a plain Card. The tests check the UUID and the
 * applet status command, how a refusal surfaces, and how the card treats a reset by another party
 * compared with a removal.
 */
#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardRegistry.h"
#include "Terminal/Foundation/TerminalException.h"

#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/VirtualCardHandler.h"

#include <gtest/gtest.h>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {


struct OnVirtualCard : ::testing::Test {
    std::shared_ptr<Vcard::VirtualCardHandler> handler =
        std::make_shared<Vcard::VirtualCardHandler>(std::make_shared<Vcard::VirtualCard>(Vcard::MakeBlankImage()));
    // Declared after handler so that member initialization, which follows declaration order, has
    // the handler ready when the card's construction reads the UUID through it.
    std::shared_ptr<Card> card = CardRegistry::Instance().Get("Virtual Reader 0", "3b00", handler, true);
};

TEST_F(OnVirtualCard, PlainCardSpeaksToTheApplet)
{
    EXPECT_EQ(card->GetCardUuid().size(), 14u);
    EXPECT_FALSE(card->GetHasTypeName());

    // The 80 81 command with Le 1 is the status command, and the blank image's applet answers with
    // the single byte 01.
    const auto status = card->Send(MakeApdu(0x80, 0x81, 0x00, 0x00, {}, 1));
    EXPECT_EQ(status.data, bytes{1});

    try {
        // The blank applet refuses this select with 6A82, which Send raises as InvalidResponse
        // with the status word as upper-case hex text.
        card->Send(MakeApdu(0x00, 0xA4, 0x09, 0x0C, {0xCD, 0x00}));
        ADD_FAILURE() << "no exception";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, ErrorCode::InvalidResponse);
        EXPECT_EQ(e.message, "6A82");
    }
}

TEST_F(OnVirtualCard, ForeignResetIsRetriedAndRemovalSurfaces)
{
    // After a reset by another party the same status command still gets its answer, so Send
    // recovers from the reset without the caller seeing it.
    handler->ResetByOther();
    EXPECT_EQ(card->Send(MakeApdu(0x80, 0x81, 0x00, 0x00, {}, 1)).data, bytes{1});

    // A removal is not retried: the next Send throws CardRemoved with a non-empty message.
    handler->Remove();
    try {
        card->Send(MakeApdu(0x80, 0x81, 0x00, 0x00, {}, 1));
        ADD_FAILURE() << "no exception";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, ErrorCode::CardRemoved);
        EXPECT_FALSE(e.message.empty());
    }
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
