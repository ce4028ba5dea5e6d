/*
 * Checks WinSCard::Card against the fake PC/SC service. It covers connecting on T=1 or adopting a
 * handle, the short APDU wire form Send produces, and splitting answers into data and status word.
 * It also covers how each service result code becomes a removal (-13), a reset (-10) or a general
 * failure (-1). Further tests cover transaction waiting and retries, presence queries that must
 * not stall behind an exchange, and handing the handle back on disconnect or destruction. SetUp
 * leaves ReaderA holding a card and a context established; tests that need a clean service rebuild
 * it per row. CodeOf runs a call and yields the thrown code, or 0 when nothing is thrown.
 */
#include "FakePcscFixture.h"

#include "Terminal/WinSCard/Card.h"

#include <atomic>
#include <future>

using namespace Dov::Ziruvorozo::Terminal;
using namespace WinSCardTest;
using FakePcsc::Bytes;
using FakePcsc::Call;

namespace {

class PcscCardTest : public FakePcscTest {
protected:
    // Each test starts with a card in ReaderA and an established context.
    void SetUp() override
    {
        FakePcscTest::SetUp();
        FakePcsc::AddReader(ReaderA);
        FakePcsc::InsertCard(ReaderA, Atr);
        context = Context();
    }

    SCARDCONTEXT context = 0;
};

// Builds an APDU with CLA 00, P1 01 and P2 02, so only INS, data and Le vary between tests; raw
// marks commands sent without Lc and Le.
ApduCommand Command(std::uint8_t ins, Bytes data, std::uint8_t le, bool raw = false)
{
    ApduCommand command = MakeApdu(0x00, ins, 0x01, 0x02, bytes(data.begin(), data.end()), le);
    command.isRaw = raw;
    return command;
}

TEST_F(PcscCardTest, ConnectsSharedOnT1AndKeepsTheAtrAsUpperCaseHex)
{
    WinSCard::Card card(context, ReaderA);
    EXPECT_EQ(card.GetATR(), "3B021450");
    EXPECT_EQ(card.ReaderName(), ReaderA);
    // Constructing by reader name connects and asks for T=1; a T=1 connection allows 255 data
    // bytes per command.
    EXPECT_EQ(card.GetProtocol(), WinSCard::Protocol::T1);
    EXPECT_EQ(card.GetMaxDataLength(), 255);
    EXPECT_EQ(FakePcsc::OpenHandles(), 1);
}

TEST_F(PcscCardTest, AdoptedHandleFillsTheReaderNameAndStaysWithItsOwner)
{
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(context, ReaderA.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &handle, &protocol),
              SCARD_S_SUCCESS);
    {
        WinSCard::Card card(context, handle);
        EXPECT_EQ(card.ReaderName(), ReaderA);
        EXPECT_EQ(card.GetATR(), "3B021450");
    }
    // A card built on a handle it did not make leaves the handle open: one handle remains, and
    // only the test's own connect happened.
    EXPECT_EQ(FakePcsc::OpenHandles(), 1);
    EXPECT_EQ(FakePcsc::Count(Call::Connect), 1);
}

// Short APDU wire form, one row per ISO/IEC 7816-4 case.
TEST_F(PcscCardTest, SendPutsTheShortApduOnTheWire)
{
    struct Row {
        const char* name;
        ApduCommand command;
        Bytes wire;
    };
    // 5 header bytes with Lc FF, 255 data bytes, then Le 00: 261 bytes on the wire.
    const Bytes maxData(255, 0xAB);
    Bytes maxWire{0x00, 0x2A, 0x01, 0x02, 0xFF};
    maxWire.resize(maxWire.size() + maxData.size(), 0xAB);
    maxWire.push_back(0x00);
    const Row rows[] = {
        {"case 1/2", Command(0xB0, {}, 0x00), {0x00, 0xB0, 0x01, 0x02, 0x00}},
        {"case 2 with Le", Command(0xB0, {}, 0x10), {0x00, 0xB0, 0x01, 0x02, 0x10}},
        {"case 3 one byte", Command(0xD6, {0x55}, 0x00), {0x00, 0xD6, 0x01, 0x02, 0x01, 0x55, 0x00}},
        {"case 4", Command(0x88, {0x01, 0x02}, 0x80), {0x00, 0x88, 0x01, 0x02, 0x02, 0x01, 0x02, 0x80}},
        {"255 data bytes", Command(0x2A, maxData, 0x00), maxWire},
        {"raw", Command(0x2A, {0x03, 0x87, 0x01, 0x00}, 0x42, true), {0x00, 0x2A, 0x01, 0x02, 0x03, 0x87, 0x01, 0x00}},
        {"raw without data", Command(0x2A, {}, 0x42, true), {0x00, 0x2A, 0x01, 0x02}},
    };
    WinSCard::Card card(context, ReaderA);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        card.Send(row.command);
        ASSERT_FALSE(FakePcsc::Sent().empty());
        // The data-bearing rows show that Le is appended even when it is 0. The raw rows show that
        // both Lc and Le are left off and the 0x42 Le is ignored.
        EXPECT_EQ(FakePcsc::Sent().back(), row.wire);
    }
    EXPECT_EQ(FakePcsc::LastTransmitProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
    // 256 data bytes do not fit a short APDU and are refused with -4 before anything is sent.
    EXPECT_EQ(CodeOf([&] { card.Send(Command(0xD6, Bytes(256, 0x00), 0x00)); }), -4);
}

TEST_F(PcscCardTest, SendSplitsTheAnswerIntoDataAndStatusWord)
{
    Bytes full(256, 0x5A);
    full.push_back(0x90);
    full.push_back(0x00);
    const std::vector<std::pair<Bytes, Bytes>> answers = {
        {{0x6A, 0x82}, {}},
        {{0x01, 0x02, 0x61, 0x10}, {0x01, 0x02}},
        {full, Bytes(256, 0x5A)},
    };
    WinSCard::Card card(context, ReaderA);
    for (const auto& [answer, data] : answers) {
        FakePcsc::SetResponder(ReaderA, [answer = answer](const Bytes&) { return answer; });
        const auto response = card.Send(Command(0xB0, {}, 0x00));
        // The last two bytes form the status word, and everything before them is data. For
        // example, {01 02 61 10} gives sw 0x6110 with data {01 02}; 258 bytes give 256 bytes of
        // data.
        EXPECT_EQ(response.sw, answer[answer.size() - 2] << 8 | answer.back());
        EXPECT_EQ(response.data, bytes(data.begin(), data.end()));
    }
    // An answer without a status word is no answer.
    FakePcsc::SetResponder(ReaderA, [](const Bytes&) { return Bytes{0x90}; });
    // A one-byte answer cannot hold a status word and fails with -5.
    EXPECT_EQ(CodeOf([&] { card.Send(Command(0xB0, {}, 0x00)); }), -5);
}

TEST_F(PcscCardTest, T0CardIsSentWithTheT0ControlBlock)
{
    FakePcsc::InsertCard(ReaderA, Atr, SCARD_PROTOCOL_T0);
    // Connections ask for T=1 only; a T=0 card is reached through a handle made elsewhere.
    EXPECT_EQ(CodeOf([&] { WinSCard::Card refused(context, ReaderA); }), -1);
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(context, ReaderA.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &handle, &protocol),
              SCARD_S_SUCCESS);
    WinSCard::Card card(context, handle);
    // The protocol is read from the adopted handle and used for every later transmit.
    EXPECT_EQ(card.GetProtocol(), WinSCard::Protocol::T0);
    card.Send(Command(0xB0, {}, 0x00));
    EXPECT_EQ(FakePcsc::LastTransmitProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T0));
}

TEST_F(PcscCardTest, ResultCodesMapToRemovedResetOrInternalError)
{
    struct Row {
        LONG code;
        std::int32_t expected;
        const char* message;
    };
    const Row rows[] = {
        {SCARD_E_NO_SMARTCARD, -13, "Card has been removed."},
        {SCARD_E_READER_UNAVAILABLE, -13, "Card has been removed."},
        {SCARD_E_COMM_DATA_LOST, -13, "Card has been removed."},
        {SCARD_W_UNRESPONSIVE_CARD, -13, "Card has been removed."},
        {SCARD_W_REMOVED_CARD, -13, "Card has been removed."},
        {6, -13, "Card has been removed."},
        {SCARD_E_INVALID_HANDLE, -13, "Card has been removed."},
        {1112, -13, "Card has been removed."},
        {SCARD_W_RESET_CARD, -10, "Card connection has been reset."},
        {SCARD_W_UNPOWERED_CARD, -1, "Unable to perform action on card. Error -2146434969."},
        {SCARD_E_SHARING_VIOLATION, -1, "Unable to perform action on card. Error -2146435061."},
        // The handle died with the service: as gone as a removed card.
        {SCARD_E_NO_SERVICE, -13, "Smart card service is not running."},
        {SCARD_E_SERVICE_STOPPED, -13, "Smart card service is not running."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message + std::string(" ") + std::to_string(row.code));
        FakePcsc::Reset();
        FakePcsc::AddReader(ReaderA);
        FakePcsc::InsertCard(ReaderA, Atr);
        WinSCard::Card card(Context(), ReaderA);
        std::string message;
        // A success code is a no-op and throws nothing.
        EXPECT_EQ(CodeOf([&] { card.HandleResult(0); }), 0);
        EXPECT_EQ(CodeOf([&] { card.HandleResult(row.code); }, &message), row.expected);
        EXPECT_EQ(message, row.message);
        // Removal forgets the handle, a reset keeps it (reconnected), others change nothing.
        EXPECT_EQ(card.IsConnected(), row.expected != -13);
    }
}

TEST_F(PcscCardTest, RemovedCardFailsEveryLaterSendWithoutTransmitting)
{
    WinSCard::Card card(context, ReaderA);
    FakePcsc::RemoveCard(ReaderA);
    std::string message;
    EXPECT_EQ(CodeOf([&] { card.Send(Command(0xB0, {}, 0x00)); }, &message), -13);
    EXPECT_EQ(message, "Card has been removed.");
    const int transmits = FakePcsc::Count(Call::Transmit);
    // After a removal the card fails at once: neither this send nor BeginTransaction reaches the
    // service, as the unchanged transmit count shows.
    EXPECT_EQ(CodeOf([&] { card.Send(Command(0xB0, {}, 0x00)); }), -13);
    EXPECT_EQ(CodeOf([&] { card.BeginTransaction(); }), -13);
    EXPECT_FALSE(card.IsPresent());
    EXPECT_EQ(FakePcsc::Count(Call::Transmit), transmits);
    // The service's handle is given back, not leaked.
    EXPECT_EQ(FakePcsc::OpenHandles(), 0);
}

// Without the refresh thread nothing else notices a stopped service: the
// card itself says it is gone, and its commands fail as a removal.
TEST_F(PcscCardTest, StoppedServiceMeansNotPresentAndRemoved)
{
    WinSCard::Card polled(context, ReaderA);
    WinSCard::Card used(context, ReaderA);
    FakePcsc::StopService();
    // The presence query itself notices the stopped service and forgets the handle.
    EXPECT_FALSE(polled.IsPresent());
    EXPECT_FALSE(polled.IsConnected());
    std::string message;
    EXPECT_EQ(CodeOf([&] { used.Send(Command(0xB0, {}, 0x00)); }, &message), -13);
    EXPECT_EQ(message, "Smart card service is not running.");
    EXPECT_FALSE(used.IsPresent());
}

// A card pulled in the middle of an exchange comes back from the service as
// a cut answer or a failed transaction; the reader's state shows the removal.
TEST_F(PcscCardTest, CardPulledMidCommandIsReportedAsRemoved)
{
    const struct {
        const char* name;
        bool cutAnswer; // else the transmit fails with SCARD_E_NOT_TRANSACTED
        bool pulled;
        std::int32_t expected;
    } cases[] = {
        {"cut answer, card gone", true, true, -13},
        {"failed transaction, card gone", false, true, -13},
        {"cut answer, card still there", true, false, -5},
        {"failed transaction, card still there", false, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePcsc::Reset();
        FakePcsc::AddReader(ReaderA);
        FakePcsc::InsertCard(ReaderA, Atr);
        WinSCard::Card card(Context(), ReaderA);
        const bool pulled = c.pulled;
        if (c.cutAnswer) {
            // The responder pulls the card while the transmit is under way, then returns a single
            // byte with no status word.
            FakePcsc::SetResponder(ReaderA, [pulled](const Bytes&) {
                if (pulled)
                    FakePcsc::RemoveCard(ReaderA);
                return Bytes{0x90};
            });
        } else {
            if (pulled)
                FakePcsc::RemoveCard(ReaderA);
            FakePcsc::FailNext(Call::Transmit, SCARD_E_NOT_TRANSACTED);
        }
        // The same broken exchange is -13 when the card is gone and keeps its own error otherwise:
        // -5 for the cut answer, -1 for the failed transaction.
        EXPECT_EQ(CodeOf([&] { card.Send(Command(0xB0, {}, 0x00)); }), c.expected);
        EXPECT_EQ(card.IsConnected(), !pulled);
    }
}

TEST_F(PcscCardTest, ResetByAnotherPartyRaisesResetAfterReconnecting)
{
    WinSCard::Card card(context, ReaderA);
    FakePcsc::ResetCard(ReaderA);
    std::string message;
    EXPECT_EQ(CodeOf([&] { card.Send(Command(0xB0, {}, 0x00)); }, &message), -10);
    EXPECT_EQ(message, "Card connection has been reset.");
    // The connection is taken up again before -10 is raised, with exactly one reconnect.
    EXPECT_EQ(FakePcsc::Count(Call::Reconnect), 1);
    // The connection is usable again; retrying is the caller's business.
    EXPECT_EQ(card.Send(Command(0xB0, {}, 0x00)).sw, 0x9000);
}

TEST_F(PcscCardTest, ResetSeenByThePresenceQueryReconnectsAndTheCardStays)
{
    WinSCard::Card card(context, ReaderA);
    FakePcsc::ResetCard(ReaderA);
    EXPECT_EQ(CodeOf([&] { card.IsPresent(); }), -10);
    EXPECT_EQ(FakePcsc::Count(Call::Reconnect), 1);
    EXPECT_TRUE(card.IsConnected());
    // Once the reset has been reported, the same connection answers present and can send again.
    EXPECT_TRUE(card.IsPresent()) << "a reset card is still in the reader";
    EXPECT_EQ(card.Send(Command(0xB0, {}, 0x00)).sw, 0x9000);

    // A card pulled during the reset is gone, not reset.
    FakePcsc::ResetCard(ReaderA);
    // The reconnect after the reset finds the card removed, so the query answers absent and the
    // handle is dropped.
    FakePcsc::FailNext(Call::Reconnect, SCARD_W_REMOVED_CARD);
    EXPECT_FALSE(card.IsPresent());
    EXPECT_FALSE(card.IsConnected());
}

TEST_F(PcscCardTest, ConnectRepairsAResetAndAnEmptyAtrOnce)
{
    // A reset found while reading the ATR during construction is repaired by one reconnect, and
    // the ATR is read anyway.
    FakePcsc::FailNext(Call::Status, SCARD_W_RESET_CARD);
    WinSCard::Card reset(context, ReaderA);
    EXPECT_EQ(reset.GetATR(), "3B021450");
    EXPECT_EQ(FakePcsc::Count(Call::Reconnect), 1);

    // A card with an empty ATR also gets one reconnect, making the count 2, and the ATR stays
    // empty instead of failing.
    FakePcsc::InsertCard(ReaderA, {});
    WinSCard::Card empty(context, ReaderA);
    EXPECT_EQ(empty.GetATR(), "");
    EXPECT_EQ(FakePcsc::Count(Call::Reconnect), 2);
}

TEST_F(PcscCardTest, FailedConnectLeavesNoObjectAndNoHandle)
{
    FakePcsc::SetMute(ReaderA, true);
    // A mute card fails the connection as removed, -13.
    EXPECT_EQ(CodeOf([&] { WinSCard::Card card(context, ReaderA); }), -13);
    FakePcsc::SetMute(ReaderA, false);
    FakePcsc::FailNext(Call::Status, SCARD_F_INTERNAL_ERROR);
    std::string message;
    EXPECT_EQ(CodeOf([&] { WinSCard::Card card(context, ReaderA); }, &message), -1);
    EXPECT_EQ(message, "Unable to perform action on card. Error -2146435071.");
    // Neither failed constructor leaves a service handle open.
    EXPECT_EQ(FakePcsc::OpenHandles(), 0);
}

TEST_F(PcscCardTest, BeginTransactionWaitsOutABrieflyUnavailableReader)
{
    WinSCard::Card card(context, ReaderA);
    // Two unavailable answers are waited out: the third try begins the transaction.
    FakePcsc::FailNext(Call::BeginTransaction, SCARD_E_READER_UNAVAILABLE, 2);
    card.BeginTransaction();
    card.EndTransaction();

    FakePcsc::FailNext(Call::BeginTransaction, SCARD_E_READER_UNAVAILABLE, 3);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CodeOf([&] { card.BeginTransaction(); }), -13);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // Three tries each time: 3 in the first call plus 3 that all fail here makes 6. The waits
    // between tries take at least 200 ms.
    EXPECT_EQ(FakePcsc::Count(Call::BeginTransaction), 6);
}

TEST_F(PcscCardTest, TransactionKeepsASecondConnectionWaiting)
{
    WinSCard::Card first(context, ReaderA);
    WinSCard::Card second(context, ReaderA);
    first.BeginTransaction();
    std::atomic<bool> entered{false};
    auto other = std::async(std::launch::async, [&] {
        second.BeginTransaction();
        entered = true;
        second.EndTransaction();
    });
    // Once the second has asked, a connection let through would be in at once.
    ASSERT_TRUE(Eventually([] { return FakePcsc::Count(Call::BeginTransaction) >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(entered);
    // The waiting connection holds no lock that the holder needs.
    EXPECT_EQ(first.Send(Command(0xB0, {}, 0x00)).sw, 0x9000);
    first.EndTransaction();
    other.get();
    EXPECT_TRUE(entered);
    // After both transactions end, no connection holds the reader.
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), 0);
}

TEST_F(PcscCardTest, IsPresentAnswers)
{
    struct Row {
        const char* name;
        std::vector<LONG> answers; // scripted SCardStatus results
        bool present;
        std::int32_t code;
        bool connectedAfter;
    };
    // Only the two reset-like answers throw -10, after reconnecting, so the connection stays up. A
    // removed or invalid handle answers absent and forgets the handle; unclear or unavailable
    // answers keep the card present.
    const Row rows[] = {
        {"present", {}, true, 0, true},
        {"removed", {SCARD_W_REMOVED_CARD}, false, 0, false},
        {"invalid handle", {6}, false, 0, false},
        {"invalid pcsc-lite handle", {SCARD_E_INVALID_HANDLE}, false, 0, false},
        // Reconnected: the card stays present once the reset is reported.
        {"reset", {SCARD_W_RESET_CARD}, false, -10, true},
        {"netname deleted", {64}, false, -10, true},
        {"no readers", {SCARD_E_NO_READERS_AVAILABLE}, false, 0, true},
        {"unavailable twice", {SCARD_E_READER_UNAVAILABLE, SCARD_E_READER_UNAVAILABLE}, true, 0, true},
        {"unavailable thrice", {SCARD_E_READER_UNAVAILABLE, SCARD_E_READER_UNAVAILABLE, SCARD_E_READER_UNAVAILABLE},
         true, 0, true},
        {"unclear", {SCARD_F_INTERNAL_ERROR}, true, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WinSCard::Card card(context, ReaderA);
        for (const LONG answer : row.answers)
            FakePcsc::FailNext(Call::Status, answer);
        // Starts from the opposite of the expected answer, so a query that never assigns it cannot
        // pass by accident.
        bool present = !row.present;
        EXPECT_EQ(CodeOf([&] { present = card.IsPresent(); }), row.code);
        if (row.code == 0) {
            EXPECT_EQ(present, row.present);
        }
        EXPECT_EQ(card.IsConnected(), row.connectedAfter);
    }
}

// The reader's poll asks a card that is in the middle of an exchange: it
// answers at once, present, instead of waiting for the card's answer (the
// refresh thread polls every reader and must not stall behind one slow
// command). The card's answer is held until the poll has answered; a poll
// that waits only returns once the hold gives up, and that shows.
TEST_F(PcscCardTest, IsPresentDoesNotWaitBehindAnExchange)
{
    WinSCard::Card card(context, ReaderA);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> gaveUp{false};
    FakePcsc::SetResponder(ReaderA, [&](const Bytes&) {
        entered.set_value();
        if (released.wait_for(std::chrono::seconds(30)) == std::future_status::timeout)
            gaveUp = true;
        return Bytes{0x90, 0x00};
    });
    auto exchange = std::async(std::launch::async, [&] { return card.Send(Command(0xB0, {}, 0x00)).sw; });
    entered.get_future().wait();

    const auto asked = FakePcsc::Count(Call::Status);
    EXPECT_TRUE(card.IsPresent());
    // No status query reached the service: the presence answer came without one while the exchange
    // was running.
    EXPECT_EQ(FakePcsc::Count(Call::Status), asked);
    EXPECT_FALSE(gaveUp);
    release.set_value();
    EXPECT_EQ(exchange.get(), 0x9000);
    EXPECT_FALSE(gaveUp);
}

TEST_F(PcscCardTest, ResetPowersTheCardAgainAndDisconnectLeaves)
{
    WinSCard::Card card(context, ReaderA);
    card.Reset();
    // Reset disconnects with the reset disposition and then connects again, so the card can be
    // used at once.
    EXPECT_EQ(FakePcsc::LastDisconnectDisposition(), static_cast<DWORD>(SCARD_RESET_CARD));
    EXPECT_TRUE(card.IsConnected());
    EXPECT_EQ(card.Send(Command(0xB0, {}, 0x00)).sw, 0x9000);

    card.Disconnect();
    EXPECT_EQ(FakePcsc::LastDisconnectDisposition(), static_cast<DWORD>(SCARD_LEAVE_CARD));
    // A disconnect leaves the card powered and clears the protocol, and the card reports itself
    // absent.
    EXPECT_EQ(card.GetProtocol(), WinSCard::Protocol::None);
    EXPECT_FALSE(card.IsPresent());
    card.Disconnect(); // nothing to do
    card.Reset();      // connects again
    EXPECT_TRUE(card.IsPresent());
}

TEST_F(PcscCardTest, DestructorGivesTheHandleBack)
{
    {
        WinSCard::Card card(context, ReaderA);
        EXPECT_EQ(FakePcsc::OpenHandles(), 1);
    }
    EXPECT_EQ(FakePcsc::OpenHandles(), 0);
    // A card that made its own connection hands the handle back on destruction, leaving the card
    // powered.
    EXPECT_EQ(FakePcsc::LastDisconnectDisposition(), static_cast<DWORD>(SCARD_LEAVE_CARD));
}

} // namespace
