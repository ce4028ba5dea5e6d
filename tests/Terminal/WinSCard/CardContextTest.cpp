/*
 * Checks how WinSCard::CardContext follows the readers of the fake PC/SC service. It covers the
 * order in which readers are kept, insertion and removal events raised once per change, and
 * dropping every reader when the service stops. It also covers establishing the context again when
 * the service returns, and how listing failures surface. Listen connects recorders to both reader
 * events, and Record and Events share a mutex because a monitored context raises them on the
 * refresh thread. Unmonitored contexts move on explicit RefreshReaders or on GetReaderNames and
 * GetReader, which refresh as they answer. Monitored ones move on the RefreshTimer's ticks and are
 * checked through Eventually.
 */
#include "FakePcscFixture.h"

#include "Terminal/Card/Card.h"
#include "Terminal/WinSCard/CardContext.h"
#include "Terminal/WinSCard/RefreshTimer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;
using namespace WinSCardTest;
using FakePcsc::Bytes;
using FakePcsc::Call;

namespace {

// Fixture that records reader events as "+name" and "-name" so whole sequences can be compared at
// once.
class CardContextTest : public FakePcscTest {
protected:
    void Listen(WinSCard::CardContext& context)
    {
        context.ReaderInserted([this](const std::string& name) { Record("+" + name); });
        context.ReaderRemoved([this](const std::string& name) { Record("-" + name); });
    }

    // Guarded by the mutex because the refresh thread of a monitored context calls this while the
    // test thread reads Events.
    void Record(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }

    // Returns a sorted copy, so tests compare which events happened and not their order. '+' sorts
    // before '-', so every insertion comes first: {"-A", "+B"} reads back as {"+B", "-A"}.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto sorted = events;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    std::mutex mutex;
    std::vector<std::string> events;
};

// Sorts a plain name list for checks where order is not what is being tested.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CardContextTest, UnmonitoredContextListsTheReadersAtOnce)
{
    FakePcsc::AddReader(ReaderA);
    FakePcsc::AddReader(ReaderB);
    FakePcsc::InsertCard(ReaderB, Atr);
    // The second argument is false here, so the readers are listed during construction and the
    // list is complete without any refresh.
    WinSCard::CardContext context(true, false);
    Listen(context);
    EXPECT_EQ(Sorted(context.GetReaderNames()), (std::vector<std::string>{ReaderA, ReaderB}));
    EXPECT_EQ(context.GetReaders().size(), 2u);
    EXPECT_TRUE(context.GetReader(ReaderB)->GetIsCardPresent());
    // Announced during construction, before this receiver was connected.
    EXPECT_TRUE(Events().empty());
    // An unknown name yields an empty pointer rather than throwing.
    EXPECT_FALSE(context.GetReader("No Such Reader"));
    // Looking up an unknown name leaves the listed readers as they were.
    EXPECT_EQ(context.GetReaderNames().size(), 2u);
}

TEST_F(CardContextTest, ReadersKeepTheOrderPcscListedThemIn)
{
    const std::vector<std::string> listed = {"Reader 3", "Reader 1", "Reader 4", "Reader 2", "Reader 0"};
    for (const auto& name : listed)
        FakePcsc::AddReader(name);
    WinSCard::CardContext context(true, false);
    // Both the names and the reader objects must follow the service's order, not an alphabetical
    // one.
    EXPECT_EQ(context.GetReaderNames(), listed);
    std::vector<std::string> names;
    for (const auto& reader : context.GetReaders())
        names.push_back(reader->GetReaderName());
    EXPECT_EQ(names, listed);
    // A later reader comes after them; a removed one leaves the others in place.
    FakePcsc::RemoveReader("Reader 4");
    FakePcsc::AddReader("Reader 9");
    // GetReaderNames refreshes by itself, so no explicit RefreshReaders is needed to see these
    // changes.
    EXPECT_EQ(context.GetReaderNames(),
              (std::vector<std::string>{"Reader 3", "Reader 1", "Reader 2", "Reader 0", "Reader 9"}));
}

TEST_F(CardContextTest, ReadersComingAndGoingAreAnnouncedOnce)
{
    FakePcsc::AddReader(ReaderA);
    WinSCard::CardContext context(false, false);
    Listen(context);
    const auto first = context.GetReader(ReaderA);

    FakePcsc::AddReader(ReaderB);
    context.RefreshReaders();
    // A second refresh with nothing new must not raise the insertion again.
    context.RefreshReaders();
    EXPECT_EQ(Events(), (std::vector<std::string>{"+" + ReaderB}));
    // An unchanged reader keeps its object across refreshes, so holders of the pointer stay valid.
    EXPECT_EQ(context.GetReader(ReaderA), first);

    FakePcsc::RemoveReader(ReaderA);
    context.RefreshReaders();
    EXPECT_EQ(Events(), (std::vector<std::string>{"+" + ReaderB, "-" + ReaderA}));
    EXPECT_FALSE(context.GetReader(ReaderA));

    // The last reader unplugged: the service reports none at all.
    FakePcsc::RemoveReader(ReaderB);
    // This listing refreshes, and the empty answer must still raise the removal of the last
    // reader.
    EXPECT_TRUE(context.GetReaderNames().empty());
    EXPECT_EQ(Events(), (std::vector<std::string>{"+" + ReaderB, "-" + ReaderA, "-" + ReaderB}));

    // A reader that comes back is a new object.
    FakePcsc::AddReader(ReaderA);
    const auto second = context.GetReader(ReaderA);
    ASSERT_TRUE(second);
    // A returning reader gets a fresh object, so state held by the old one cannot leak into it.
    EXPECT_NE(second, first);
}

TEST_F(CardContextTest, RefreshAlsoRefreshesTheCardsOfListedReaders)
{
    FakePcsc::AddReader(ReaderA);
    WinSCard::CardContext context(false, false);
    const auto reader = context.GetReader(ReaderA);
    std::vector<std::string> cards;
    reader->CardInserted.connect([&](const std::string& name) { cards.push_back("+" + name); });
    reader->CardRemoved.connect([&](const std::string& name) { cards.push_back("-" + name); });
    FakePcsc::InsertCard(ReaderA, Atr);
    // Refreshing the context also polls every listed reader, so card events arrive without asking
    // the reader itself.
    context.RefreshReaders();
    FakePcsc::RemoveCard(ReaderA);
    context.RefreshReaders();
    EXPECT_EQ(cards, (std::vector<std::string>{"+" + ReaderA, "-" + ReaderA}));
}

TEST_F(CardContextTest, StoppedServiceDropsEveryReaderAndIsEstablishedAgain)
{
    // Windows reports SCARD_E_SERVICE_STOPPED, pcsc-lite SCARD_E_NO_SERVICE.
    for (const LONG stopped : {SCARD_E_SERVICE_STOPPED, SCARD_E_NO_SERVICE}) {
        SCOPED_TRACE(stopped);
        // Each pass starts from a clean fake service and an empty record, so the two codes are
        // tested independently.
        FakePcsc::Reset();
        events.clear();
        FakePcsc::AddReader(ReaderA);
        FakePcsc::AddReader(ReaderB);
        FakePcsc::InsertCard(ReaderA, Atr);
        WinSCard::CardContext context(false, false);
        Listen(context);
        const auto card = context.GetReader(ReaderA)->GetCard();

        FakePcsc::StopService(stopped);
        // The first listing after the stop drops every reader and raises a removal for each.
        EXPECT_TRUE(context.GetReaderNames().empty());
        EXPECT_EQ(Events(), (std::vector<std::string>{"-" + ReaderA, "-" + ReaderB}));
        // While the service is away nothing is listed and nothing raised.
        EXPECT_TRUE(context.GetReaderNames().empty());
        // A repeated listing during the outage adds nothing: the count stays at the two removals.
        EXPECT_EQ(Events().size(), 2u);
        // Its handle went with the released context.
        EXPECT_EQ(CodeOf([&] { card->Send(ApduCommand()); }), -13);

        FakePcsc::StartService();
        context.RefreshReaders(); // establishes only
        // RefreshReaders only establishes the context, so this listing is the one that finds both
        // readers again. It raises two insertions, giving 2 + 2 = 4 events.
        EXPECT_EQ(Sorted(context.GetReaderNames()), (std::vector<std::string>{ReaderA, ReaderB}));
        EXPECT_EQ(Events().size(), 4u);
        // The reader found after the restart connects to its card again.
        EXPECT_TRUE(context.GetReader(ReaderA)->GetCard());
    }
}

TEST_F(CardContextTest, NoServiceAtConstructionIsSilent)
{
    FakePcsc::AddReader(ReaderA);
    FakePcsc::StopService();
    WinSCard::CardContext context(false, false);
    Listen(context);
    EXPECT_TRUE(context.GetReaderNames().empty());
    FakePcsc::StartService();
    // The first refresh after the service starts only establishes the context and returns empty;
    // the next one lists. Only one insertion is raised and no removal ever is.
    EXPECT_TRUE(context.GetReaderNames().empty()); // this refresh establishes the context
    EXPECT_EQ(context.GetReaderNames(), (std::vector<std::string>{ReaderA}));
    EXPECT_EQ(Events(), (std::vector<std::string>{"+" + ReaderA}));
}

TEST_F(CardContextTest, OtherListingFailuresRaise)
{
    FakePcsc::AddReader(ReaderA);
    // Two failures are queued, and the throwing constructor uses both up, as the success on the
    // next construction shows.
    FakePcsc::FailNext(Call::ListReaders, SCARD_F_INTERNAL_ERROR, 2);
    std::string message;
    EXPECT_EQ(CodeOf([&] { WinSCard::CardContext context(false, false); }, &message), -1);
    EXPECT_EQ(message, "Failed to get readers. Error -2146435071.");
    // A constructor that throws must still release the context it established.
    EXPECT_EQ(FakePcsc::OpenContexts(), 0);

    WinSCard::CardContext context(false, false);
    FakePcsc::FailNext(Call::ListReaders, SCARD_E_INVALID_HANDLE, 2);
    // Again two queued failures make one GetReaderNames call throw, and the call right after
    // succeeds with the unchanged list.
    EXPECT_EQ(CodeOf([&] { context.GetReaderNames(); }), -1);
    EXPECT_EQ(context.GetReaderNames(), (std::vector<std::string>{ReaderA}));
}

TEST_F(CardContextTest, ReceiverAskingTheContextAgainSeesEachChangeOnce)
{
    FakePcsc::AddReader(ReaderA);
    WinSCard::CardContext context(false, false);
    std::vector<std::shared_ptr<WinSCard::CardReader>> found;
    // As the PKCS#11 module does: ask for the announced reader, which refreshes again.
    context.ReaderInserted([&](const std::string& name) {
        Record("+" + name);
        found.push_back(context.GetReader(name));
    });
    context.ReaderRemoved([&](const std::string& name) {
        Record("-" + name);
        context.GetReaderNames();
    });
    FakePcsc::AddReader(ReaderB);
    FakePcsc::AddReader("Fake Reader 02 00");
    context.RefreshReaders();
    // Both insertions reached the receiver, and each lookup from inside it found the new reader.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0] && found[1]);
    FakePcsc::RemoveReader(ReaderA);
    FakePcsc::RemoveReader(ReaderB);
    context.RefreshReaders();
    // Four events in total: the refreshes made from inside the receivers raised nothing twice.
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"+Fake Reader 01 00", "+Fake Reader 02 00", "-" + ReaderA, "-" + ReaderB}));
    EXPECT_EQ(context.GetReaderNames(), (std::vector<std::string>{"Fake Reader 02 00"}));
}

TEST_F(CardContextTest, DestructionRaisesNothingAndReleasesTheService)
{
    FakePcsc::AddReader(ReaderA);
    FakePcsc::InsertCard(ReaderA, Atr);
    std::shared_ptr<Card> card;
    {
        WinSCard::CardContext context(false, false);
        Listen(context);
        context.GetReader(ReaderA)->CardRemoved.connect([this](const std::string& name) { Record("-card " + name); });
        card = context.GetReader(ReaderA)->GetCard();
    }
    // Neither the context's reader removals nor the reader's card removal are raised on
    // destruction.
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(FakePcsc::OpenContexts(), 0);
    // The card outlives its reader and context and says so.
    EXPECT_EQ(CodeOf([&] { card->Send(ApduCommand()); }), -13);
}

TEST_F(CardContextTest, MonitoredContextFollowsReadersAndCardsOnTheRefreshThread)
{
    // The shared refresh timer must already be running for monitored contexts to be followed.
    EXPECT_TRUE(WinSCard::RefreshTimer::GetInstance().IsStarted());
    FakePcsc::AddReader(ReaderA);
    WinSCard::CardContext context(true, true);
    // Nothing is known before the first tick.
    EXPECT_TRUE(context.GetReaderNames().empty());
    Listen(context);
    // The insertion comes from a timer tick, so the test waits for it instead of refreshing.
    ASSERT_TRUE(Eventually([&] { return Events().size() == 1; }));
    EXPECT_EQ(Events(), (std::vector<std::string>{"+" + ReaderA}));

    const auto reader = context.GetReader(ReaderA);
    ASSERT_TRUE(reader);
    std::atomic<int> inserted{0};
    std::atomic<int> removed{0};
    std::atomic<bool> onCallerThread{false};
    const auto caller = std::this_thread::get_id();
    reader->CardInserted.connect([&](const std::string&) {
        // Set if any insertion callback runs on the test thread; monitored events must arrive only
        // on the refresh thread.
        onCallerThread = onCallerThread || std::this_thread::get_id() == caller;
        ++inserted;
    });
    reader->CardRemoved.connect([&](const std::string&) { ++removed; });
    FakePcsc::InsertCard(ReaderA, Atr);
    ASSERT_TRUE(Eventually([&] { return inserted == 1; }));
    EXPECT_FALSE(onCallerThread);

    // A card in use is followed through its connection.
    const auto card = reader->GetCard();
    EXPECT_EQ(card->Send(ApduCommand()).sw, 0x9000);
    FakePcsc::RemoveCard(ReaderA);
    ASSERT_TRUE(Eventually([&] { return removed == 1; }));
    // The timer's poll saw the removal, and the card object in hand now fails as removed.
    EXPECT_EQ(CodeOf([&] { card->Send(ApduCommand()); }), -13);

    FakePcsc::RemoveReader(ReaderA);
    ASSERT_TRUE(Eventually([&] { return Events().size() == 2; }));
    EXPECT_TRUE(context.GetReaderNames().empty());
}

TEST_F(CardContextTest, MonitoredContextCanGoWhileTheTimerRefreshesIt)
{
    FakePcsc::AddReader(ReaderA);
    FakePcsc::AddReader(ReaderB);
    FakePcsc::InsertCard(ReaderA, Atr);
    // Slow listings and status polls keep the timer busy inside the context's refresh while the
    // context is destroyed.
    FakePcsc::SetCallHook([](Call call) {
        if (call == Call::ListReaders || call == Call::GetStatusChange)
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
    });
    // Lifetimes of 0, 60, ..., 300 ms land the destruction at different points of a refresh. The
    // test passes only if nothing crashes or hangs.
    for (int i = 0; i < 6; ++i) {
        auto context = std::make_unique<WinSCard::CardContext>(false, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(60 * i));
        context.reset();
    }
    FakePcsc::SetCallHook(nullptr);
    // Each destroyed context released its service context, even when destroyed mid-refresh.
    EXPECT_EQ(FakePcsc::OpenContexts(), 0);
}

TEST_F(CardContextTest, CardResetMidSessionIsRecoveredByTheCard)
{
    FakePcsc::AddReader(ReaderA);
    FakePcsc::InsertCard(ReaderA, Atr);
    WinSCard::CardContext context(false, false);
    const auto card = context.GetReader(ReaderA)->GetCard();
    // The reset lands inside a transaction, the case the card object has to recover from.
    card->BeginTransaction();
    FakePcsc::ResetCard(ReaderA);
    ApduCommand select;
    select.ins = 0xA4;
    select.data = {0x3F, 0x00};
    // The connection reconnects and raises -10; the card object sends again.
    const int transmits = FakePcsc::Count(Call::Transmit);
    EXPECT_EQ(card->Send(select).sw, 0x9000);
    card->EndTransaction();
    // Two transmits: the first meets the reset, is reconnected and raises -10, and the card object
    // sends the same command again.
    EXPECT_EQ(FakePcsc::Count(Call::Transmit), transmits + 2);
    // Short case-4 wire form of the select: CLA 00, INS A4, P1 00, P2 00, Lc 02, data 3F 00, Le
    // 00.
    EXPECT_EQ(FakePcsc::Sent().back(), (Bytes{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00}));
    EXPECT_EQ(FakePcsc::Count(Call::Reconnect), 1);
}

} // namespace
