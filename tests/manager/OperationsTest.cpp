// The card manager's operations called directly on the in-process virtual
// card, without the window: where each holds the card, which channel its
// commands take, what the card is left with, and that the card is released
// on every path.
#include "tests/manager/PinDialogCard.h"

#include "tests/Terminal/Support/CatchTerminal.h"

#include "manager/operations/LockCard.h"
#include "manager/operations/PinOf.h"
#include "manager/operations/ReadingSession.h"
#include "manager/operations/UnlockCard.h"

#include "Terminal/Card/CardSession.h"

#include <gtest/gtest.h>

using namespace ManagerTesting;
using Dov::Ziruvorozo::Terminal::AppletState;
using Dov::Ziruvorozo::Terminal::SecureChannelType;
using Dov::Ziruvorozo::Terminal::Testing::CatchTerminal;

namespace Manager = Dov::Ziruvorozo::Manager;

namespace {

const std::string NoChannel = "Unable to open secure channel.";

Vcard::CardImage WithStatus(Vcard::CardImage image, std::uint8_t status)
{
    image.appletStatus = status;
    return image;
}

// Activated, with the PINs that lock the card ("03" and "05") free of a
// length rule, so that every wrong presentation costs a try.
Vcard::CardImage Lockable()
{
    Vcard::CardImage image = WithStatus(Gen1Image(), 4);
    for (std::uint8_t reference : {0x03, 0x05}) {
        image.pins.at(reference).minLength = 0;
        image.pins.at(reference).maxLength = 0;
    }
    return image;
}

bool Released(const VirtualPinCard& card)
{
    return card.handler->TransactionDepth() == 0 && card.card->GetSecureChannelType() == SecureChannelType::None;
}

// The applet state as the virtual card holds it.
int StateOf(const VirtualPinCard& card)
{
    return card.virtualCard->Snapshot().appletStatus;
}

} // namespace

// The view's refresh runs while the locked card is still held, in the
// profile's channel that blocked the PINs: the remote service's channel
// first, then the profile's, and the card released after.
TEST(LockCard, LocksThenLetsTheViewReadTheHeldCard)
{
    VirtualPinCard card(Lockable());
    card.UseRemoteService();
    int depthSeen = -1;
    SecureChannelType channelSeen = SecureChannelType::None;
    Manager::LockCard(*card.card, [&] {
        depthSeen = card.handler->TransactionDepth();
        channelSeen = card.card->GetSecureChannelType();
    });
    EXPECT_EQ(StateOf(card), 5);
    EXPECT_EQ(depthSeen, 1);
    EXPECT_EQ(channelSeen, SecureChannelType::ProfileKeys);
    EXPECT_EQ(card.Sent().openings, 2);
    EXPECT_TRUE(Released(card));
}

// A card that does not lock (no PIN locks it) is no success, and the view is
// not told it is locked.
TEST(LockCard, ACardThatStaysActivatedIsRefused)
{
    Vcard::CardImage image = Lockable();
    for (std::uint8_t reference : {0x03, 0x05})
        image.pins.at(reference).proprietary[2] = 1;
    VirtualPinCard card(image);
    card.UseRemoteService();
    bool viewTold = false;
    const auto caught = CatchTerminal([&] { Manager::LockCard(*card.card, [&] { viewTold = true; }); });
    EXPECT_EQ(caught.Code(), -1);
    EXPECT_EQ(caught.message, "Card state not valid");
    EXPECT_FALSE(viewTold);
    EXPECT_EQ(StateOf(card), 4);
    EXPECT_TRUE(Released(card));
}

// The one unlock: the state is written as asked, the PIN after it, and the
// state read back; the card takes the new PIN and its object keeps no value.
TEST(WriteUnlock, StateThenPinThenStateReadBack)
{
    const struct {
        Manager::StateWrite write;
        std::uint8_t before;
        const char* instructions; // status read 81, status set 80, PIN written DB
    } cases[] = {
        {Manager::StateWrite::WhenNeeded, 5, "81 80 DB 81"},
        {Manager::StateWrite::WhenNeeded, 3, "81 DB 81"},
        {Manager::StateWrite::Always, 3, "80 DB 81"},
        {Manager::StateWrite::Always, 5, "80 DB 81"},
    };
    for (const auto& c : cases) {
        VirtualPinCard card(WithStatus(Gen1Image(), c.before));
        card.UseRemoteService();
        bool unlocked = false;
        {
            const Terminal::CardSession session(*card.card, SecureChannelType::RemoteService);
            const auto pin = Manager::PinOf(*card.card, "02");
            card.handler->Clear();
            unlocked = Manager::WriteUnlock(*card.card, pin, Terminal::bytes{'7', '6', '5', '4', '3', '2'}, c.write);
        }
        EXPECT_TRUE(unlocked) << c.instructions;
        EXPECT_EQ(card.Sent().operation, c.instructions);
        EXPECT_EQ(StateOf(card), 3) << c.instructions;
        EXPECT_EQ(card.CardPin(0x02).value, (Vcard::Bytes{'7', '6', '5', '4', '3', '2'})) << c.instructions;
        const auto cached = card.card->Get<Terminal::Pin>("02", Terminal::ReadBehaviour::ReadFromCache);
        EXPECT_TRUE(!cached || !cached->GetValue()) << c.instructions;
        EXPECT_TRUE(Released(card));
    }
}

// The reading channel: the profile's own where the card has its keys; none
// on a chip not configured yet, which has none; a configured card that
// takes no channel fails with the caller's text and is released.
TEST(ReadingSession, ChoosesTheChannelOrFailsWithTheCallersText)
{
    {
        VirtualPinCard card(WithStatus(Gen1Image(), 4));
        {
            const Manager::ReadingSession session(*card.card, NoChannel);
            EXPECT_EQ(card.card->GetSecureChannelType(), SecureChannelType::ProfileKeys);
            EXPECT_EQ(card.handler->TransactionDepth(), 1);
        }
        EXPECT_TRUE(Released(card));
    }
    Vcard::CardImage keyless = Gen1Image();
    keyless.sdos.clear();
    keyless.channelKeys.clear();
    {
        VirtualPinCard card(WithStatus(keyless, 1));
        {
            const Manager::ReadingSession session(*card.card, NoChannel);
            EXPECT_EQ(card.card->GetSecureChannelType(), SecureChannelType::None);
            EXPECT_EQ(card.handler->TransactionDepth(), 1);
        }
        EXPECT_TRUE(Released(card));
    }
    {
        VirtualPinCard card(WithStatus(keyless, 2));
        const auto caught = CatchTerminal([&] { Manager::ReadingSession session(*card.card, NoChannel); });
        EXPECT_EQ(caught.Code(), -1);
        EXPECT_EQ(caught.message, NoChannel);
        EXPECT_TRUE(Released(card));
    }
}
