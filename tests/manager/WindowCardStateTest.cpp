// The window's card state beside its tasks: the card of the selected reader,
// the applet status the panel shows and the flags that go with it. A task
// that runs beside the GUI thread (the lock with its status refresh, a card
// initialisation that replaces the card) and the GUI thread's handlers meet
// only under the window's lock, and a refresh of a card that is no longer
// the window's changes nothing the window shows. Run under ThreadSanitizer
// (label `threaded`): the hand-overs between the test and the held task are
// relaxed on purpose, so they order nothing, and every access of a task that
// only this test's timing separates from the GUI thread's is reported.
#include "tests/manager/AppletPackages.h"
#include "tests/manager/ThreadedWindowTest.h"

#include "tests/vcard/FamilyImages.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <atomic>

using namespace ManagerTesting;

namespace {

// ------------------------------------------------------------ the lock task

// An activated eID card of another holder, which no remote service serves.
Vcard::CardImage OtherHoldersCard()
{
    Vcard::CardImage image = HolderImage();
    image.appletStatus = 4;
    SetIdentity(image, {"Marko", "Drugi", "1975-06-30", "Drugigrad", "M", "Other street 2", "98765432106",
                        "Kestrona Test", "Sales", "Manager", "REF-0002", "", "HRV"});
    SetCardInfo(image, {"E2000002", "2023-01-10", "2033-01-09", "Kestrona Test Issuer", "HRV"});
    return image;
}

// What the window shows of its card's state.
struct ShownState {
    QString reader;
    QString status;
    QStringList commands;

    bool operator==(const ShownState& other) const
    {
        return reader == other.reader && status == other.status && commands == other.commands;
    }
};

std::ostream& operator<<(std::ostream& out, const ShownState& shown)
{
    return out << shown.reader.toStdString() << " / " << shown.status.toStdString() << " / "
               << shown.commands.join(",").toStdString();
}

ShownState Shown(const WindowBench& bench)
{
    return {bench.LabelText("lReaderName"), bench.LabelText("lCardStatusIconText"), bench.EnabledCommands()};
}

class WindowCardState : public ThreadedWindowTest {};

} // namespace

// The lock's status refresh is held inside its card-action check while the
// window drops the locked card (its reader's removal handler, as the refresh
// thread's post delivers it; the card stays in its reader, so the lock ends
// on it) and selects and loads the other reader's card. The refresh that
// goes on afterwards is of a card the window no longer shows: the window
// keeps showing the loaded card's reader, status and commands, while the
// lock itself finishes on its own card.
TEST_F(WindowCardState, ALocksRefreshLeavesTheViewToTheCardLoadedMeanwhile)
{
    RemoteServiceBench& remote = RemoteServiceBench::Get();
    remote.Fresh(1);
    StandIns::CasStandIn& service = remote.Service();

    WindowBench bench;
    Hold hold;
    QTemporaryDir letters;
    FakePcsc::AddReader(ReaderA);
    FakePcsc::AddReader(ReaderB);
    const auto lockedCard = bench.Insert(ReaderA, LockableCard(), SorCorporateAtr);
    bench.Insert(ReaderB, OtherHoldersCard(), DovEidAtr);
    bench.Open([&](Holmbrook& window) { window.SetLetterPrinterFactory(HeldLetter(hold, letters)); });
    ASSERT_TRUE(bench.WaitLoaded(ReaderA));
    ASSERT_EQ(bench.LabelText("lCardStatusIconText"), QString("Activated"));

    service.QueueCardAction(Unlock("L-1"));
    bench.boxes.AnswerWith(QMessageBox::Yes);
    bench.Find<QAction>("actionLockCard")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.Entered(); }, HangMs));

    QMetaObject::invokeMethod(bench.window.get(), "OnCardRemoved", Qt::DirectConnection,
                              Q_ARG(QString, QString::fromStdString(ReaderA)));
    ASSERT_TRUE(bench.Entry(ReaderB)->isChecked());
    // The other card's load has posted its card number and ended: the held
    // lock is the pool's one task left.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return bench.LabelText("lCardNumber") == "E2000002"
                && QThreadPool::globalInstance()->activeThreadCount() == 1;
        },
        HangMs));
    QCoreApplication::processEvents();
    const ShownState loaded = Shown(bench);
    ASSERT_EQ(loaded.reader, QString::fromStdString(ReaderB));
    ASSERT_EQ(loaded.status, QString("Activated"));

    hold.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, HangMs));
    WindowBench::Settle();

    EXPECT_EQ(Shown(bench), loaded);
    EXPECT_EQ(bench.EditText("leFirstName"), QString("Marko"));
    EXPECT_TRUE(bench.window->isEnabled());

    // The lock and its card actions ended on the locked card.
    ExpectLockedWithItsUnlock(bench, service, *lockedCard, "L-1");
}

// A boot-loader chip's initialisation replaces the window's card on its task
// (each reset gives the reader's card anew). The task is held at the first
// command to the card its first reset gave; meanwhile the GUI thread takes an
// edit of an identity field and a switch of the language, which both read
// the window's card. Neither meets the task's replacement of the card
// unordered; the initialisation ends as it does alone, and the window shows
// the set-up chip in the language chosen.
TEST_F(WindowCardState, TheInitialisationReplacesTheCardBesideAnIdentityEditAndALanguageSwitch)
{
    WindowBench bench;
    Hold hold;
    FakePcsc::AddReader(ReaderA);
    const auto chip = bench.Insert(ReaderA, Vcard::MakeBootLoaderImage(), DovEidBaseAtr);
    bench.Open();
    ASSERT_TRUE(bench.WaitLoaded(ReaderA));
    ASSERT_EQ(bench.LabelText("lCardStatusIconText"), QString("Not Installed"));
    const PackageFolder packages;

    // Only the initialisation resets the chip; the command after its first
    // reset is sent on the task, with the card that reset gave as the
    // window's.
    std::atomic<int> resets{0};
    std::atomic<bool> held{false};
    FakePcsc::SetResetHandler(ReaderA, [chip, &resets] {
        resets.fetch_add(1, std::memory_order_relaxed);
        return chip->Reset();
    });
    FakePcsc::SetResponder(ReaderA, [chip, &resets, &held, &hold](const FakePcsc::Bytes& command) {
        if (resets.load(std::memory_order_relaxed) == 1 && !held.exchange(true, std::memory_order_relaxed))
            hold.Wait();
        return chip->Transmit(command);
    });

    WhenShown([&] {
        auto* dialog = bench.window->findChild<QDialog*>("InitDialog");
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>("leAppletDirectory")->setText(packages.Folder());
        dialog->findChild<QPushButton*>("bOk")->click();
    });
    bench.Find<QAction>("actionInitializeCard")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.Entered(); }, HangMs));

    // Let go first: the GUI thread's handlers may wait for the task.
    hold.Release();
    bench.Find<QLineEdit>("leFirstName")->setText("Iva");
    bench.Find<QAction>("actionCroatian")->trigger();
    // The load the initialisation queued starts once the pool's threads have
    // ended (waitForDone joins them): of two threads, one waiting and one
    // looping after its task, the second could take it unseen (NoPainting).
    // The language switch's load started beside the initialisation's thread
    // alone.
    QThreadPool::globalInstance()->waitForDone();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bench.Idle() && QThreadPool::globalInstance()->activeThreadCount() == 0; }, HangMs));
    WindowBench::Settle();

    ASSERT_EQ(bench.boxes.boxes.size(), std::size_t(1));
    EXPECT_EQ(bench.boxes.boxes.front().icon, QMessageBox::Information);
    EXPECT_EQ(int(chip->Snapshot().appletStatus), 1);
    EXPECT_EQ(bench.Menu("menuCard")->title(), QString("Kartica"));
    EXPECT_EQ(bench.LabelText("lCardStatusIconText"), QString("Nije konfigurirana"));
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), SCARDHANDLE(0));
}

int main(int argc, char** argv)
{
    return RunThreadedWindowTests(argc, argv);
}
