// The lock's task beside the GUI thread. Locking a card the remote service
// serves refreshes the status inside the lock, and that refresh runs the
// service's card-action check; meanwhile the GUI thread may drop or replace
// the window's card. The task works on the card it took and reads nothing
// the GUI thread writes without the window's lock. Run under ThreadSanitizer
// (label `threaded`), which reports any access of the task that the GUI
// thread's card change is not ordered with.
#include "tests/manager/RemoteServiceBench.h"
#include "tests/manager/WindowBench.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPrinter>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace ManagerTesting;
namespace StandIns = Dov::Ziruvorozo::StandIns;

#if defined(__SANITIZE_THREAD__)
// Qt is not instrumented: what its own code copies through the sanitizer's
// interceptors (memmove and the like) is not this test's subject and would
// be reported without the ordering Qt's uninstrumented locks give it. Its
// calls to the pthread primitives still order the threads; every access of
// our code is checked. TSAN_OPTIONS given at run time come on top.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif

namespace {

// The check's unlock action, with the request data its letter carries.
StandIns::ScriptedCardAction Unlock(const std::string& id)
{
    StandIns::ScriptedCardAction action;
    action.id = id;
    action.type = 1;
    action.request = StandIns::ScriptedCardAction::Request{"R-" + id, "Ured Zagreb", "01 234 5678", "Ivo Horvat",
                                                           "ID-77",   "Ana Tester",  "12345678903"};
    return action;
}

// An activated corporate card whose locking PINs ("03", "05") take the lock's
// blank presentations as wrong tries.
Vcard::CardImage LockableCard()
{
    Vcard::CardImage image = HolderImage();
    image.appletStatus = 4;
    for (std::uint8_t reference : {0x03, 0x05}) {
        image.pins.at(reference).minLength = 0;
        image.pins.at(reference).maxLength = 0;
    }
    return image;
}

// Holds the check inside its unlock, where it prints the PIN letter on the
// task's thread, until the test lets it go. The hand-over is relaxed on
// purpose: it orders nothing for ThreadSanitizer, so a task access that only
// this test's timing separates from the GUI thread's is reported.
struct HeldLetter {
    QTemporaryDir directory;
    std::atomic<bool> entered{false};
    std::atomic<bool> go{false};

    Holmbrook::LetterPrinterFactory Factory()
    {
        return [this] {
            entered.store(true, std::memory_order_relaxed);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HangMs);
            while (!go.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(directory.filePath("letter.pdf"));
            return printer;
        };
    }
};

// The window needs an application: made for these tests alone (listing
// them makes none), on the offscreen platform, with the settings store in a
// folder of its own, and gone before the program ends.
class WindowLockCardChange : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        settings = std::make_unique<QTemporaryDir>();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", settings->path().toLocal8Bit());
        application = std::make_unique<QApplication>(argc, argv);
        NameTestApplication();
    }

    static void TearDownTestSuite()
    {
        application.reset();
        settings.reset();
    }

private:
    static inline char name[] = "manager_window_lock_card_change_test";
    static inline char* argv[] = {name, nullptr};
    static inline int argc = 1;
    static inline std::unique_ptr<QTemporaryDir> settings;
    static inline std::unique_ptr<QApplication> application;
};

} // namespace

// The card is taken out of the window (its reader's card-removal handler,
// delivered on the GUI thread as the refresh thread's post would deliver it)
// while the lock's check is inside its unlock. The lock and the check finish
// on the card the task took: the unlock is carried out and confirmed, the
// lock reports its success, and the window's card is gone.
TEST_F(WindowLockCardChange, TheLocksCardActionCheckKeepsItsCardWhileTheWindowDropsIt)
{
    RemoteServiceBench& remote = RemoteServiceBench::Get();
    remote.Fresh(1);
    StandIns::CasStandIn& service = remote.Service();

    WindowBench bench;
    HeldLetter letter;
    FakePcsc::AddReader(ReaderA);
    const auto card = bench.Insert(ReaderA, LockableCard(), SorCorporateAtr);
    bench.Open([&letter](Holmbrook& window) { window.SetLetterPrinterFactory(letter.Factory()); });
    ASSERT_TRUE(bench.WaitLoaded(ReaderA));
    ASSERT_EQ(bench.LabelText("lCardStatusIconText"), QString("Activated"));

    // The refresh after the lock sees the state change and asks the service,
    // which holds an unlock for the card by then.
    service.QueueCardAction(Unlock("L-1"));
    bench.boxes.AnswerWith(QMessageBox::Yes);
    bench.Find<QAction>("actionLockCard")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return letter.entered.load(std::memory_order_relaxed); }, HangMs));

    // Nothing between the two threads: the card stays in its reader, so the
    // fake PC/SC service's lock does not order them either.
    QMetaObject::invokeMethod(bench.window.get(), "OnCardRemoved", Qt::DirectConnection,
                              Q_ARG(QString, QString::fromStdString(ReaderA)));
    ASSERT_FALSE(bench.Entry(ReaderA)->isChecked());
    letter.go.store(true, std::memory_order_relaxed);

    ASSERT_TRUE(QTest::qWaitFor([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, HangMs));
    WindowBench::Settle();

    std::vector<std::pair<std::string, int>> confirmed;
    for (const auto& confirmation : service.Confirmations())
        confirmed.emplace_back(confirmation.actionId, confirmation.result);
    EXPECT_EQ(confirmed, (std::vector<std::pair<std::string, int>>{{"L-1", 0}}));
    EXPECT_EQ(int(card->Snapshot().appletStatus), 3);
    QStringList texts;
    for (const auto& box : bench.boxes.boxes)
        texts << box.text;
    EXPECT_TRUE(texts.contains("The card has been successfully locked.")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("The card has been successfully unlocked.")) << texts.join(" | ").toStdString();
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), SCARDHANDLE(0));
    EXPECT_TRUE(bench.window->isEnabled());
}

// Listing the tests (CTest's discovery, under a time limit) runs none of
// them and allocates nothing worth checking: the program ends at once then,
// without the sanitizer's leak scan of this large program at exit, which on
// a loaded machine could outlast the discovery's limit.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (GTEST_FLAG_GET(list_tests)) {
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
