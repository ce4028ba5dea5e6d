// The PC/SC layer through the real pcscd, its vpcd virtual reader and the
// virtual card program. Skips when pcscd with the virtual reader is not
// reachable (fails under CI=true); scripts/test starts it.
#include "tests/e2e/VirtualReaderTest.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/File.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/WinSCard/Card.h"
#include "Terminal/WinSCard/CardContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using namespace Dov::Ziruvorozo::Terminal;
namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

namespace {

using PcscEndToEndTest = E2e::VirtualReaderTest;

// SELECT by path from the MF, then READ BINARY to the end of the file.
bytes ReadWhole(ICommandHandler& card, const std::string& path, std::size_t size, int& apdus)
{
    // P1 0x08 selects by path from the MF and P2 0x0C asks for no response data. The path's hex
    // text becomes the command data, for example "CD00CD01" gives four bytes.
    const auto selected = card.Send(MakeApdu(0x00, 0xA4, 0x08, 0x0C, ToByteVector(path, Encoding::Hex), 0x00));
    ++apdus;
    EXPECT_EQ(selected.sw, 0x9000) << path;
    bytes content;
    while (content.size() < size) {
        const std::size_t left = size - content.size();
        // An Le of 0x00 asks for 256 bytes. For a 300-byte file the first read asks for 256, and
        // the second asks for 44 (0x2C) at offset 256.
        const auto le = static_cast<std::uint8_t>(left >= 256 ? 0x00 : left);
        // The current offset is split across P1 (high byte) and P2 (low byte). At offset 256 that
        // gives P1 0x01 and P2 0x00.
        const auto read = card.Send(MakeApdu(0x00, 0xB0, static_cast<std::uint8_t>(content.size() >> 8),
                                            static_cast<std::uint8_t>(content.size()), {}, le));
        ++apdus;
        EXPECT_EQ(read.sw, 0x9000) << path;
        // Stopping on an error or an empty answer keeps the loop from spinning forever. The caller
        // then sees the short content in its comparison.
        if (read.sw != 0x9000 || read.data.empty())
            break;
        content.insert(content.end(), read.data.begin(), read.data.end());
    }
    return content;
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// StartCard is not called here, so the virtual reader is listed but holds no card.
TEST_F(PcscEndToEndTest, VirtualReadersAreListed)
{
    WinSCard::CardContext context(false, false);
    const auto names = context.GetReaderNames();
    EXPECT_TRUE(Contains(names, "Virtual PCD 00 00"));
    EXPECT_TRUE(Contains(names, "Virtual PCD 00 01"));
    const auto reader = context.GetReader(E2e::VirtualReader);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->GetIsCardPresent());
    EXPECT_EQ(reader->GetReaderName(), E2e::VirtualReader);
}

TEST_F(PcscEndToEndTest, RefreshThreadSeesTheCardComeAndGo)
{
    // With the refresh thread running, the reader may appear only after the thread's first pass,
    // so the loop polls for it for up to a minute.
    WinSCard::CardContext context(true, true);
    std::shared_ptr<WinSCard::CardReader> reader;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reader && std::chrono::steady_clock::now() < deadline) {
        reader = context.GetReader(E2e::VirtualReader);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(reader) << "the refresh thread never listed the virtual reader";

    std::mutex mutex;
    std::vector<std::string> events;
    // This stays false only if every signal arrives on a thread other than the test's. The OR on
    // 460 makes it stick once it is set.
    std::atomic<bool> onTestThread{false};
    const auto testThread = std::this_thread::get_id();
    const auto record = [&](const std::string& event) {
        onTestThread = onTestThread || std::this_thread::get_id() == testThread;
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    };
    const auto count = [&]() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    };
    // This returns whether at least n events arrived within a minute. Each count is read under the
    // same mutex that the callbacks take.
    const auto waitForEvents = [&](std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (count() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return count() >= n;
    };
    reader->CardInserted.connect([&](const std::string& name) { record("+" + name); });
    reader->CardRemoved.connect([&](const std::string& name) { record("-" + name); });

    StartCard();
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_TRUE(reader->GetIsCardPresent());
    const auto card = reader->GetCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->GetATR(), Vcard::HexOf(image.atr));
    EXPECT_EQ(card->GetCardUuid(), Vcard::HexOf(image.uid));
    EXPECT_EQ(card->GetName(), E2e::VirtualReader);
    EXPECT_EQ(reader->GetCard(), card);

    // The test waits for the card program to confirm the removal before waiting for the
    // CardRemoved event.
    ASSERT_TRUE(vcard->Send("remove"));
    ASSERT_TRUE(vcard->WaitFor("removed"));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_FALSE(reader->GetIsCardPresent());
    // The card object obtained before the removal must now fail with -13 rather than talk to a
    // later card.
    try {
        card->Send(MakeApdu(0x00, 0xA4, 0x00, 0x0C, {0x3F, 0x00}, 0x00));
        ADD_FAILURE() << "a removed card answered";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.Code(), -13);
        EXPECT_EQ(e.message, "Card has been removed.");
    }

    ASSERT_TRUE(vcard->Send("insert"));
    ASSERT_TRUE(vcard->WaitFor("connected"));
    ASSERT_TRUE(waitForEvents(3));
    const auto again = reader->GetCard();
    // Reinsertion yields a new card object, but the same card UID.
    EXPECT_NE(again, card);
    EXPECT_EQ(again->GetCardUuid(), Vcard::HexOf(image.uid));

    // The lock is held while the events are compared because the refresh thread's callbacks may
    // still be running.
    std::lock_guard<std::mutex> lock(mutex);
    const std::string name = E2e::VirtualReader;
    EXPECT_EQ(events, (std::vector<std::string>{"+" + name, "-" + name, "+" + name}));
    EXPECT_FALSE(onTestThread);
}

TEST_F(PcscEndToEndTest, WholeCardIsReadThroughTheConnection)
{
    StartCard();
    std::vector<std::pair<std::string, const Vcard::CardFile*>> files;
    E2e::CollectFiles(image.mf, "", files);
    ASSERT_GE(files.size(), 5u);

    // The Card lives in an inner scope, so it is destroyed before SCardReleaseContext on 535
    // releases the context it uses.
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    {
        WinSCard::Card card(context, E2e::VirtualReader);
        EXPECT_EQ(card.GetATR(), Vcard::HexOf(image.atr));
        EXPECT_EQ(card.ReaderName(), E2e::VirtualReader);
        // One transaction covers every file, so no other connection can change the selected file
        // between a SELECT and its READs.
        card.BeginTransaction();
        int apdus = 0;
        for (const auto& [path, file] : files) {
            SCOPED_TRACE(path);
            EXPECT_EQ(ReadWhole(card, path, file->body.size(), apdus), bytes(file->body.begin(), file->body.end()));
        }
        card.EndTransaction();
        // Two SELECT-free reads per file at least: one SELECT, one READ per 256 bytes.
        EXPECT_GE(apdus, static_cast<int>(2 * files.size()));
    }
    SCardReleaseContext(context);
}

TEST_F(PcscEndToEndTest, WholeCardIsReadThroughTheCardObject)
{
    StartCard();
    std::vector<std::pair<std::string, const Vcard::CardFile*>> files;
    E2e::CollectFiles(image.mf, "", files);

    WinSCard::CardContext context(false, false);
    const auto card = context.GetReader(E2e::VirtualReader)->GetCard();
    card->BeginTransaction();
    for (const auto& [path, file] : files) {
        SCOPED_TRACE(path);
        // This path goes through the card object instead of raw APDUs; each file's data and
        // reported size must match the image.
        const auto read = ReadFile(*card, path, ReadType::Binary, true);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->GetData(), bytes(file->body.begin(), file->body.end()));
        EXPECT_EQ(read->GetSize(), file->body.size());
    }
    card->EndTransaction();
}

TEST_F(PcscEndToEndTest, ResetByAnotherConnectionIsRecoveredMidSession)
{
    StartCard();
    const auto* identity = image.FindFile("CD00CD01");
    ASSERT_NE(identity, nullptr);

    WinSCard::CardContext context(false, false);
    const auto card = context.GetReader(E2e::VirtualReader)->GetCard();
    // The first read happens before the reset, so the later read shows that the session recovered
    // rather than started fresh.
    EXPECT_EQ(ReadFile(*card, "CD00CD01", ReadType::Binary, true)->GetData(), identity->body);

    // Another program resets the card between two commands of ours.
    SCARDCONTEXT other = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    {
        // The intruder's scope ends after its Reset, so only the bystander and the card under test
        // see the reset afterwards.
        WinSCard::Card bystander(other, E2e::VirtualReader);
        {
            WinSCard::Card intruder(other, E2e::VirtualReader);
            intruder.Reset();
        }
        // The bare connection reports the reset once, reconnected, and works again.
        try {
            bystander.Send(MakeApdu(0x00, 0xA4, 0x00, 0x0C, {0x3F, 0x00}, 0x00));
            ADD_FAILURE() << "the reset went unnoticed";
        } catch (const TerminalException& e) {
            // The reset is reported once, as -10. The next Send on 584 is expected to succeed on
            // the reconnected connection.
            EXPECT_EQ(e.Code(), -10);
            EXPECT_EQ(e.message, "Card connection has been reset.");
        }
        EXPECT_EQ(bystander.Send(MakeApdu(0x00, 0xA4, 0x00, 0x0C, {0x3F, 0x00}, 0x00)).sw, 0x9000);
    }
    SCardReleaseContext(other);

    // The connection reconnects on the reset and the card object sends again.
    const auto answer = card->Send(MakeApdu(0x00, 0xA4, 0x00, 0x0C, {0x3F, 0x00}, 0x00));
    EXPECT_EQ(answer.sw, 0x9000);
    card->BeginTransaction();
    EXPECT_EQ(ReadFile(*card, "CD00CD01", ReadType::Binary, true)->GetData(), identity->body);
    card->EndTransaction();
    EXPECT_TRUE(card->IsPresent());
}

// Two connections share one context, so the exclusion comes from the transaction alone and not
// from separate contexts.
TEST_F(PcscEndToEndTest, TransactionKeepsAnotherConnectionOut)
{
    StartCard();
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    {
        WinSCard::Card first(context, E2e::VirtualReader);
        WinSCard::Card second(context, E2e::VirtualReader);
        first.BeginTransaction();
        std::atomic<bool> entered{false};
        std::thread other([&] {
            second.BeginTransaction();
            entered = true;
            second.EndTransaction();
        });
        // The 300 ms window gives the other thread time to return from BeginTransaction if it were
        // not blocked. Here it must still be waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(entered);
        EXPECT_EQ(first.Send(MakeApdu(0x00, 0xA4, 0x00, 0x0C, {0x3F, 0x00}, 0x00)).sw, 0x9000);
        first.EndTransaction();
        // EndTransaction on 615 releases the second connection, so the join completes and entered
        // must then be true.
        other.join();
        EXPECT_TRUE(entered);
    }
    SCardReleaseContext(context);
}

} // namespace
