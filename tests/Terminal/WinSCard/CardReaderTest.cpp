/*
 * Checks WinSCard::CardReader on its own against the fake PC/SC service: presence tracking through
 * status polls, the insertion and removal events raised once per change, the cached Card object
 * that GetCard hands out, and how each status failure code is treated. The fixture plugs in
 * ReaderA without a card and establishes a context in SetUp. MakeReader then connects the
 * recorders only after construction, so the status seen by the constructor is never announced.
 * Unmonitored readers poll when asked; monitored ones are polled by the refresh timer and are
 * checked through Eventually.
 */
#include "FakePcscFixture.h"

#include "Terminal/Card/Card.h"
#include "Terminal/WinSCard/CardReader.h"

#include <atomic>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;
using namespace WinSCardTest;
using FakePcsc::Bytes;
using FakePcsc::Call;

namespace {

class CardReaderTest : public FakePcscTest {
protected:
    // Each test starts with ReaderA plugged in, no card in it, and an established context.
    void SetUp() override
    {
        FakePcscTest::SetUp();
        FakePcsc::AddReader(ReaderA);
        context = Context();
    }

    // Recorders are connected after construction, so any event raised while the reader is being
    // built is not recorded.
    std::unique_ptr<WinSCard::CardReader> MakeReader(bool monitored = false)
    {
        auto reader = std::make_unique<WinSCard::CardReader>(context, ReaderA, true, monitored);
        reader->CardInserted.connect([this](const std::string& name) { events.push_back("+" + name); });
        reader->CardRemoved.connect([this](const std::string& name) { events.push_back("-" + name); });
        return reader;
    }

    SCARDCONTEXT context = 0;
    std::vector<std::string> events;
};

// Only INS is set; every other field keeps the ApduCommand default.
ApduCommand ReadBinary()
{
    ApduCommand command;
    command.ins = 0xB0;
    return command;
}

TEST_F(CardReaderTest, ReaderMadeWithACardKnowsItAtOnce)
{
    FakePcsc::InsertCard(ReaderA, Atr);
    auto reader = MakeReader();
    EXPECT_TRUE(reader->GetIsCardPresent());
    EXPECT_TRUE(WinSCard::HasStatus(reader->GetCardStatus(), WinSCard::CardStatus::Present));
    // Its insertion was announced before anybody could listen.
    EXPECT_TRUE(events.empty());
}

TEST_F(CardReaderTest, InsertionAndRemovalAreAnnouncedOnce)
{
    auto reader = MakeReader();
    EXPECT_FALSE(reader->GetIsCardPresent());
    // A new reader with an empty slot holds the service's empty-and-changed status.
    EXPECT_EQ(reader->GetCardStatus(), static_cast<WinSCard::CardStatus>(SCARD_STATE_EMPTY | SCARD_STATE_CHANGED));

    FakePcsc::InsertCard(ReaderA, Atr);
    EXPECT_TRUE(reader->GetIsCardPresent());
    // Asking twice without a change must not announce the insertion twice.
    EXPECT_TRUE(reader->GetIsCardPresent());
    FakePcsc::RemoveCard(ReaderA);
    EXPECT_FALSE(reader->GetIsCardPresent());
    // An explicit refresh after the removal has been seen raises nothing further.
    reader->RefreshStatus();
    EXPECT_EQ(events, (std::vector<std::string>{"+" + ReaderA, "-" + ReaderA}));
}

TEST_F(CardReaderTest, StateChangesWithoutPresenceChangeRaiseNothing)
{
    auto reader = MakeReader();
    // These values do not change presence, so moving between them only updates the stored status
    // and announces nothing.
    reader->SetCardStatus(static_cast<WinSCard::CardStatus>(0x10));
    reader->SetCardStatus(static_cast<WinSCard::CardStatus>(0x12));
    reader->SetCardStatus(static_cast<WinSCard::CardStatus>(0x10));
    EXPECT_EQ(reader->GetCardStatus(), static_cast<WinSCard::CardStatus>(0x10));
    EXPECT_TRUE(events.empty());
    // A mute card is not a card to use.
    reader->SetCardStatus(static_cast<WinSCard::CardStatus>(0x220));
    EXPECT_TRUE(events.empty());
    // This value raises exactly one insertion; the next differs without changing presence and
    // raises nothing more.
    reader->SetCardStatus(static_cast<WinSCard::CardStatus>(0x20));
    reader->SetCardStatus(static_cast<WinSCard::CardStatus>(0x22));
    EXPECT_EQ(events, (std::vector<std::string>{"+" + ReaderA}));
}

TEST_F(CardReaderTest, MuteCardIsNotAnnounced)
{
    FakePcsc::InsertCard(ReaderA, Atr);
    FakePcsc::SetMute(ReaderA, true);
    auto reader = MakeReader();
    EXPECT_FALSE(reader->GetIsCardPresent());
    // A mute card is reported as absent, so GetCard fails the same way as with an empty slot.
    EXPECT_EQ(CodeOf([&] { reader->GetCard(); }), -13);
    FakePcsc::SetMute(ReaderA, false);
    // Clearing the mute makes the card present, and this is the first announcement of it.
    EXPECT_TRUE(reader->GetIsCardPresent());
    EXPECT_EQ(events, (std::vector<std::string>{"+" + ReaderA}));
}

TEST_F(CardReaderTest, GetCardKeepsOneCardObjectUntilTheCardGoes)
{
    auto reader = MakeReader();
    std::string message;
    EXPECT_EQ(CodeOf([&] { reader->GetCard(); }, &message), -13);
    EXPECT_EQ(message, "Card is not present.");

    FakePcsc::InsertCard(ReaderA, Atr);
    const auto card = reader->GetCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->GetATR(), "3B021450");
    EXPECT_EQ(card->GetName(), ReaderA);
    EXPECT_EQ(card->GetCardUuid(), "01020304");
    EXPECT_FALSE(card->GetHasTypeName());
    // A second GetCard returns the cached object; only one connection is made.
    EXPECT_EQ(reader->GetCard(), card);
    EXPECT_EQ(FakePcsc::Count(Call::Connect), 1);

    FakePcsc::RemoveCard(ReaderA);
    EXPECT_FALSE(reader->GetIsCardPresent());
    // The holder keeps the object, which now reports the removal.
    EXPECT_EQ(CodeOf([&] { card->Send(ReadBinary()); }, &message), -13);
    EXPECT_EQ(message, "Card has been removed.");

    FakePcsc::InsertCard(ReaderA, Atr);
    const auto again = reader->GetCard();
    // A reinserted card gets a new object and a new connection.
    EXPECT_NE(again, card);
    EXPECT_EQ(again->Send(ReadBinary()).sw, 0x9000);
}

TEST_F(CardReaderTest, FailedConnectionLeavesNoCardAndIsTriedAgain)
{
    FakePcsc::InsertCard(ReaderA, Atr);
    auto reader = MakeReader();
    FakePcsc::FailNext(Call::Connect, SCARD_E_SHARING_VIOLATION);
    // The failed connection is not cached, so the next GetCard connects afresh and succeeds.
    EXPECT_EQ(CodeOf([&] { reader->GetCard(); }), -1);
    EXPECT_TRUE(reader->GetCard());
}

TEST_F(CardReaderTest, ResetSeenWhilePollingSurfacesAsResetAndTheCardStays)
{
    FakePcsc::InsertCard(ReaderA, Atr);
    auto reader = MakeReader();
    const auto card = reader->GetCard();
    FakePcsc::ResetCard(ReaderA);
    // The reset is raised as -10 from the refresh, after the connection has been taken up again.
    EXPECT_EQ(CodeOf([&] { reader->RefreshStatus(); }), -10);
    // The connection was taken up again: the same card, no removal.
    EXPECT_TRUE(reader->GetIsCardPresent());
    EXPECT_EQ(reader->GetCard(), card);
    EXPECT_EQ(events, std::vector<std::string>{});
}

TEST_F(CardReaderTest, StatusFailures)
{
    FakePcsc::InsertCard(ReaderA, Atr);
    auto reader = MakeReader();
    const auto before = reader->GetCardStatus();
    // Each of these codes leaves the last known status and presence unchanged.
    for (const LONG code : {SCARD_E_READER_UNAVAILABLE, SCARD_E_NO_SERVICE, SCARD_E_SERVICE_STOPPED,
                            SCARD_E_NO_READERS_AVAILABLE}) {
        FakePcsc::FailNext(Call::GetStatusChange, code);
        EXPECT_TRUE(reader->GetIsCardPresent());
        EXPECT_EQ(reader->GetCardStatus(), before);
    }
    // A removed-card answer clears the status to Empty, so presence follows at once.
    FakePcsc::FailNext(Call::GetStatusChange, SCARD_W_REMOVED_CARD);
    EXPECT_FALSE(reader->GetIsCardPresent());
    EXPECT_EQ(reader->GetCardStatus(), WinSCard::CardStatus::Empty);

    // A reader unplugged between the context's listing and this query: its
    // card is gone with it, and the context's next listing drops the reader.
    FakePcsc::InsertCard(ReaderA, Atr);
    EXPECT_TRUE(reader->GetIsCardPresent());
    // The reinsertion just announced an insertion; clearing keeps the check below to the removal
    // alone.
    events.clear();
    FakePcsc::FailNext(Call::GetStatusChange, SCARD_E_UNKNOWN_READER);
    EXPECT_FALSE(reader->GetIsCardPresent());
    EXPECT_EQ(reader->GetCardStatus(), WinSCard::CardStatus::Empty);
    EXPECT_EQ(events, std::vector<std::string>{"-" + ReaderA});

    std::string message;
    FakePcsc::FailNext(Call::GetStatusChange, SCARD_F_INTERNAL_ERROR);
    // Any other failure is raised as -1 with the service's result code in the message.
    EXPECT_EQ(CodeOf([&] { reader->RefreshStatus(); }, &message), -1);
    EXPECT_EQ(message, "Unable to refresh card status. Error -2146435071.");
    FakePcsc::FailNext(Call::GetStatusChange, SCARD_F_INTERNAL_ERROR);
    // The constructor polls once, so the same failure makes construction itself throw.
    EXPECT_EQ(CodeOf([&] { WinSCard::CardReader failing(context, ReaderA, true, false); }), -1);
}

TEST_F(CardReaderTest, ReceiverMayCallBackIntoTheReader)
{
    auto reader = MakeReader();
    std::shared_ptr<Card> fromReceiver;
    // The receiver calls GetCard while the reader is still raising its event. It must not block,
    // and it caches the same object later callers get.
    reader->CardInserted.connect([&](const std::string&) { fromReceiver = reader->GetCard(); });
    FakePcsc::InsertCard(ReaderA, Atr);
    reader->RefreshStatus();
    ASSERT_TRUE(fromReceiver);
    EXPECT_EQ(reader->GetCard(), fromReceiver);
}

TEST_F(CardReaderTest, MonitoredReaderIsRefreshedByTheTimer)
{
    auto reader = MakeReader(true);
    std::atomic<int> inserted{0};
    std::atomic<int> removed{0};
    reader->CardInserted.connect([&](const std::string&) { ++inserted; });
    reader->CardRemoved.connect([&](const std::string&) { ++removed; });
    const int polls = FakePcsc::Count(Call::GetStatusChange);
    // A monitored reader does not poll when asked.
    EXPECT_FALSE(reader->GetIsCardPresent());
    FakePcsc::InsertCard(ReaderA, Atr);
    EXPECT_TRUE(Eventually([&] { return inserted == 1; }));
    EXPECT_TRUE(reader->GetIsCardPresent());
    // The status poll count grew without the test asking, which shows the timer did the polling.
    EXPECT_GT(FakePcsc::Count(Call::GetStatusChange), polls);
    EXPECT_TRUE(reader->GetCard());
    FakePcsc::RemoveCard(ReaderA);
    EXPECT_TRUE(Eventually([&] { return removed == 1; }));
    EXPECT_EQ(CodeOf([&] { reader->GetCard(); }), -13);
}

TEST_F(CardReaderTest, MonitoredReaderCanGoWhileTheTimerRefreshesIt)
{
    FakePcsc::InsertCard(ReaderA, Atr);
    // Slow polls keep the timer inside the reader's refresh most of the time.
    FakePcsc::SetCallHook([](Call call) {
        // Slow polls keep the timer inside the reader's refresh while the reader is destroyed.
        if (call == Call::GetStatusChange || call == Call::Status)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // Lifetimes of 0, 40, ..., 280 ms move the destruction across a refresh. The test passes only
    // if nothing crashes or hangs.
    for (int i = 0; i < 8; ++i) {
        auto reader = std::make_unique<WinSCard::CardReader>(context, ReaderA, true, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(40 * i));
        reader.reset();
    }
    FakePcsc::SetCallHook(nullptr);
}

} // namespace
