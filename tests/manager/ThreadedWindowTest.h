#pragma once

// What the window's tests under ThreadSanitizer (label `threaded`) share: a
// hold where a task waits until the test lets it go, the lock's card and the
// card action its check carries out, and the application they run in.
// Hand-overs between the test and a held task are relaxed on purpose: they
// order nothing, so every access of a task that only the test's timing
// separates from the GUI thread's is reported.

#include "tests/manager/RemoteServiceBench.h"
#include "tests/manager/WindowBench.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPrinter>
#include <QTemporaryDir>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Each program of these tests includes this header from its one source file,
// which so defines the sanitizer's options once (a strong definition, not an
// inline one, which no one would emit).
#if defined(__SANITIZE_THREAD__)
// Qt is not instrumented: what its own code copies through the sanitizer's
// interceptors is not these tests' subject and would be reported without the
// ordering Qt's uninstrumented locks give it. Its calls to the pthread
// primitives still order the threads; every access of our code is checked.
// TSAN_OPTIONS given at run time come on top.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif

namespace ManagerTesting {

namespace StandIns = Dov::Ziruvorozo::StandIns;

// Where a task stops until the test lets it go. A hold that is never let go
// gives up after HangMs, so a GUI thread that waits for the held task comes
// back only then: Left() tells the test that it did.
struct Hold {
    std::atomic<bool> entered{false};
    std::atomic<bool> go{false};
    std::atomic<bool> left{false};

    void Wait()
    {
        entered.store(true, std::memory_order_relaxed);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HangMs);
        while (!go.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        left.store(true, std::memory_order_relaxed);
    }

    bool Entered() const { return entered.load(std::memory_order_relaxed); }
    bool Left() const { return left.load(std::memory_order_relaxed); }
    void Release() { go.store(true, std::memory_order_relaxed); }
};

// Holds the first command that reaches `card` in `reader` from a thread
// other than the calling (GUI) one: the task's, whatever the GUI thread
// itself still sends around the task's start.
inline void HoldTheTasksFirstCommand(const std::string& reader, const std::shared_ptr<Vcard::VirtualCard>& card,
                                     Hold& hold)
{
    const std::thread::id gui = std::this_thread::get_id();
    auto held = std::make_shared<std::atomic<bool>>(false);
    FakePcsc::SetResponder(reader, [card, gui, held, &hold](const FakePcsc::Bytes& command) {
        if (std::this_thread::get_id() != gui && !held->exchange(true, std::memory_order_relaxed))
            hold.Wait();
        return card->Transmit(command);
    });
}

// The PIN letter's printer, made on the lock task's thread while the card
// action check is inside its unlock: the test holds the task there.
inline Holmbrook::LetterPrinterFactory HeldLetter(Hold& hold, const QTemporaryDir& directory)
{
    return [&hold, &directory] {
        hold.Wait();
        auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(directory.filePath("letter.pdf"));
        return printer;
    };
}

// The check's unlock action, with the request data its letter carries.
inline StandIns::ScriptedCardAction Unlock(const std::string& id)
{
    StandIns::ScriptedCardAction action;
    action.id = id;
    action.type = 1;
    action.request = StandIns::ScriptedCardAction::Request{"R-" + id, "Ured Zagreb", "01 234 5678", "Ivo Horvat",
                                                           "ID-77",   "Ana Tester",  "12345678903"};
    return action;
}

// An activated card whose locking PINs ("03", "05") take the lock's blank
// presentations as wrong tries; presented as a corporate card, the remote
// service serves it.
inline Vcard::CardImage LockableCard()
{
    Vcard::CardImage image = HolderImage();
    image.appletStatus = 4;
    for (std::uint8_t reference : {0x03, 0x05}) {
        image.pins.at(reference).minLength = 0;
        image.pins.at(reference).maxLength = 0;
    }
    return image;
}

// How a lock whose check carried out the unlock `actionId` ends on `card`,
// the card of the first reader: the unlock confirmed to the service, the
// card unlocked (status 3), both successes reported, the card released.
inline void ExpectLockedWithItsUnlock(const WindowBench& bench, StandIns::CasStandIn& service,
                                      const Vcard::VirtualCard& card, const std::string& actionId)
{
    std::vector<std::pair<std::string, int>> confirmed;
    for (const auto& confirmation : service.Confirmations())
        confirmed.emplace_back(confirmation.actionId, confirmation.result);
    EXPECT_EQ(confirmed, (std::vector<std::pair<std::string, int>>{{actionId, 0}}));
    EXPECT_EQ(int(card.Snapshot().appletStatus), 3);
    QStringList texts;
    for (const auto& box : bench.boxes.boxes)
        texts << box.text;
    EXPECT_TRUE(texts.contains("The card has been successfully locked.")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("The card has been successfully unlocked.")) << texts.join(" | ").toStdString();
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), SCARDHANDLE(0));
}

// Qt paints on its global thread pool, the one the window's tasks run on,
// and its pool hands work from thread to thread under Qt's own futex-based
// lock, which the sanitizer does not see. A task started just after a paint
// may go to a thread still looping after its part of the paint, without any
// order the sanitizer knows of, and the task's own data would be reported.
// So no window of these tests is exposed or painted: what the window shows is
// read from its widgets.
// The repaints the GUI thread delivered are counted all the same: a window
// whose GUI thread waits delivers none.
class NoPainting : public QObject {
public:
    static inline int repaints = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::UpdateRequest:
        case QEvent::Paint:
            ++repaints;
            return true;
        case QEvent::Expose:
            return true;
        default:
            return false;
        }
    }
};

// The window needs an application: made for a program's tests alone
// (listing them makes none), on the offscreen platform, with the settings
// store in a folder of its own, and gone before the program ends.
class ThreadedWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        settings = std::make_unique<QTemporaryDir>();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", settings->path().toLocal8Bit());
        application = std::make_unique<QApplication>(argc, argv);
        NameTestApplication();
        noPainting = std::make_unique<NoPainting>();
        application->installEventFilter(noPainting.get());
    }

    static void TearDownTestSuite()
    {
        noPainting.reset();
        application.reset();
        settings.reset();
    }

private:
    static inline std::unique_ptr<NoPainting> noPainting;
    static inline char name[] = "manager_threaded_window_test";
    static inline char* argv[] = {name, nullptr};
    static inline int argc = 1;
    static inline std::unique_ptr<QTemporaryDir> settings;
    static inline std::unique_ptr<QApplication> application;
};

// A parameterised test's name from its row's printed form.
template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    std::string name = ::testing::PrintToString(info.param);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// The program's main. Listing the tests (CTest's discovery, under a time
// limit) runs none of them and allocates nothing worth checking: the program
// ends at once then, without the sanitizer's leak scan of this large program
// at exit, which on a loaded machine could outlast the discovery's limit.
inline int RunThreadedWindowTests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (GTEST_FLAG_GET(list_tests)) {
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}

} // namespace ManagerTesting
