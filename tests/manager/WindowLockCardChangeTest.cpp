// The lock's task beside the GUI thread. Locking a card the remote service
// serves refreshes the status inside the lock, and that refresh runs the
// service's card-action check; meanwhile the GUI thread may drop or replace
// the window's card. The task works on the card it took and reads nothing
// the GUI thread writes without the window's lock. Run under ThreadSanitizer
// (label `threaded`), which reports any access of the task that the GUI
// thread's card change is not ordered with.
#include "tests/manager/ThreadedWindowTest.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace ManagerTesting;

namespace {

class WindowLockCardChange : public ThreadedWindowTest {};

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
    Hold hold;
    QTemporaryDir letters;
    FakePcsc::AddReader(ReaderA);
    const auto card = bench.Insert(ReaderA, LockableCard(), SorCorporateAtr);
    bench.Open([&](Holmbrook& window) { window.SetLetterPrinterFactory(HeldLetter(hold, letters)); });
    ASSERT_TRUE(bench.WaitLoaded(ReaderA));
    ASSERT_EQ(bench.LabelText("lCardStatusIconText"), QString("Activated"));

    // The refresh after the lock sees the state change and asks the service,
    // which holds an unlock for the card by then.
    service.QueueCardAction(Unlock("L-1"));
    bench.boxes.AnswerWith(QMessageBox::Yes);
    bench.Find<QAction>("actionLockCard")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.Entered(); }, HangMs));

    // Nothing between the two threads: the card stays in its reader, so the
    // fake PC/SC service's lock does not order them either.
    QMetaObject::invokeMethod(bench.window.get(), "OnCardRemoved", Qt::DirectConnection,
                              Q_ARG(QString, QString::fromStdString(ReaderA)));
    ASSERT_FALSE(bench.Entry(ReaderA)->isChecked());
    hold.Release();

    ASSERT_TRUE(QTest::qWaitFor([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, HangMs));
    WindowBench::Settle();

    ExpectLockedWithItsUnlock(bench, service, *card, "L-1");
    EXPECT_TRUE(bench.window->isEnabled());
}

int main(int argc, char** argv)
{
    return RunThreadedWindowTests(argc, argv);
}
