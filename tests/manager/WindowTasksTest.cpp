// The GUI thread never waits for a card. Each of the window's tasks (the
// load, the lock, the initialisation, the personalisation, the certificate
// import) is held inside a card command of reader A; meanwhile the GUI
// thread must run a queued call, deliver a repaint and follow another
// reader's card coming and going, all before the hold is let go. A GUI
// thread that waits for the held task gets there only once the hold gives up
// (after HangMs), which hold.Left() then tells. Let go, each task ends as it
// does alone. Run under ThreadSanitizer (label `threaded`) with the other
// threaded window tests: the hand-overs with the held task are relaxed, so
// whatever the GUI thread touches that the task writes unordered is reported.
#include "tests/manager/ThreadedWindowTest.h"
#include "tests/manager/WindowCommands.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

// Texts in failure messages as text.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace ManagerTesting;

namespace {

// ------------------------------------------------------------------ the scene

// The window with reader A's card, and the files a task reads.
struct Scene : CommandScene {
    std::shared_ptr<Vcard::VirtualCard> card;

    QStringList BoxTexts() const { return bench.boxes.Texts(); }

    QString Status() const { return bench.LabelText("lCardStatusIconText"); }
};

Vcard::CardImage Activated(Vcard::CardImage image)
{
    image.appletStatus = 4;
    return image;
}

// ------------------------------------------------------------------ the tasks

struct TaskRow {
    const char* name;
    // Puts the row's card into reader A, with what serves it.
    std::shared_ptr<Vcard::VirtualCard> (*insert)(WindowBench& bench);
    // The status the first load shows.
    const char* loadedStatus;
    // What the task needs before it can start; null for nothing.
    void (*prepare)(Scene& scene);
    // Starts the task, its dialogs answered.
    void (*start)(Scene& scene);
    // How the window and the card end once the task has run.
    void (*expectEnd)(const Scene& scene);
};

std::ostream& operator<<(std::ostream& out, const TaskRow& row)
{
    return out << row.name;
}

const TaskRow TaskRows[] = {
    {"load",
     [](WindowBench& bench) { return bench.Insert(ReaderA, Activated(HolderImage()), DovEidAtr); },
     "Activated",
     nullptr,
     [](Scene& scene) {
         QMetaObject::invokeMethod(scene.bench.window.get(), "LoadData", Qt::QueuedConnection,
                                   Q_ARG(QString, QString::fromStdString(ReaderA)));
     },
     [](const Scene& scene) {
         // The load cleared the form before its task began: the name is the
         // task's value, shown after the hold.
         EXPECT_EQ(scene.bench.EditText("leFirstName"), QString("Ana"));
         EXPECT_EQ(scene.Status(), QString("Activated"));
         EXPECT_EQ(scene.BoxTexts(), QStringList());
     }},
    {"lock",
     [](WindowBench& bench) {
         RemoteServiceBench::Get().Fresh(1);
         return bench.Insert(ReaderA, LockableCard(), SorCorporateAtr);
     },
     "Activated",
     nullptr,
     [](Scene& scene) {
         scene.bench.boxes.AnswerWith(QMessageBox::Yes);
         scene.bench.Find<QAction>("actionLockCard")->trigger();
     },
     [](const Scene& scene) {
         EXPECT_TRUE(scene.BoxTexts().contains("The card has been successfully locked."))
             << scene.BoxTexts().join(" | ").toStdString();
         EXPECT_EQ(scene.Status(), QString("Locked"));
         EXPECT_EQ(int(scene.card->Snapshot().appletStatus), 5);
     }},
    {"initialisation",
     [](WindowBench& bench) { return bench.Insert(ReaderA, Vcard::MakeBootLoaderImage(), DovEidBaseAtr); },
     "Not Installed",
     [](Scene& scene) { scene.packages.emplace(); },
     [](Scene& scene) { InitializeWith(scene.bench, scene.packages->Folder()); },
     [](const Scene& scene) {
         ASSERT_EQ(scene.bench.boxes.boxes.size(), std::size_t(1)) << scene.BoxTexts().join(" | ").toStdString();
         EXPECT_EQ(scene.bench.boxes.boxes.front().icon, QMessageBox::Information);
         EXPECT_EQ(scene.Status(), QString("Not Configured"));
         EXPECT_EQ(int(scene.card->Snapshot().appletStatus), 1);
     }},
    {"personalisation",
     // As it comes to be configured: no channel keys yet.
     [](WindowBench& bench) {
         return bench.InsertAsIs(ReaderA, Vcard::MakeBlankImage(Vcard::CardFamily::SorCorporate));
     },
     "Not Configured",
     [](Scene& scene) {
         const QString path = scene.File("job.xml");
         const auto job = WriteJobWithPortrait(path);
         ImportJob(scene.bench, path);
         ASSERT_EQ(scene.BoxTexts(), QStringList());
         ASSERT_EQ(scene.bench.EditText("leFirstName"), QString::fromStdString(*job->Chip().FirstName));
         ASSERT_TRUE(scene.bench.Find<QAction>("actionPersonalizeCard")->isEnabled());
     },
     [](Scene& scene) {
         scene.bench.boxes.AnswerWith(QMessageBox::Yes);
         scene.bench.Find<QAction>("actionPersonalizeCard")->trigger();
     },
     [](const Scene& scene) {
         EXPECT_TRUE(scene.BoxTexts().contains("The card has been successfully personalized."))
             << scene.BoxTexts().join(" | ").toStdString();
         EXPECT_EQ(scene.Status(), QString("Not Activated"));
         EXPECT_EQ(int(scene.card->Snapshot().appletStatus), 3);
     }},
    {"certificate import",
     [](WindowBench& bench) {
         RemoteServiceBench::Get().Fresh(1);
         return bench.Insert(ReaderA, HealthCardToImportInto(), DovEidHealthAtr);
     },
     "Activated",
     [](Scene& scene) {
         WriteHolderPkcs12(scene.File("holder.p12"));
         ASSERT_EQ(scene.bench.LabelText("lAddCertCertificateStatus"), QString("Not Exists"));
     },
     [](Scene& scene) { ImportCertificateFrom(scene.bench, scene.File("holder.p12")); },
     [](const Scene& scene) {
         EXPECT_TRUE(scene.BoxTexts().contains("The certificate has been successfully imported."))
             << scene.BoxTexts().join(" | ").toStdString();
         EXPECT_EQ(scene.bench.LabelText("lAddCertCertificateStatus"), QString("Exists"));
     }},
};

class WindowTasks : public ThreadedWindowTest, public ::testing::WithParamInterface<TaskRow> {};

} // namespace

TEST_P(WindowTasks, TheGuiThreadGoesOnWhileTheTaskIsHeldInACardCommand)
{
    const TaskRow& row = GetParam();
    // Outlives the window, whose end waits for the task that may still be in it.
    Hold hold;
    Scene scene;
    WindowBench& bench = scene.bench;
    FakePcsc::AddReader(ReaderA);
    scene.card = row.insert(bench);
    Holmbrook& window = bench.Open();
    ASSERT_TRUE(bench.WaitLoaded(ReaderA));
    ASSERT_EQ(scene.Status(), QString(row.loadedStatus));
    bench.boxes.boxes.clear();
    if (row.prepare != nullptr)
        row.prepare(scene);
    if (HasFatalFailure())
        return;
    bench.boxes.boxes.clear();

    // Let go on every path out of the test: the window's end waits for its task.
    struct LetGo {
        Hold& hold;
        ~LetGo() { hold.Release(); }
    } letGo{hold};
    HoldTheTasksFirstCommand(ReaderA, scene.card, hold);
    row.start(scene);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.Entered(); }, HangMs))
        << "no command of the task came; boxes: " << scene.BoxTexts().join(" | ").toStdString();

    // A queued call.
    bool ran = false;
    QMetaObject::invokeMethod(&window, [&ran] { ran = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, HangMs));
    EXPECT_FALSE(hold.Left()) << "the queued call ran only once the hold gave up";

    // A repaint. The window is never exposed, so update() posts nothing
    // here: the request is posted as the repaint manager would post it, and
    // it is its delivery by the event loop that counts.
    const int repaints = NoPainting::repaints;
    QCoreApplication::postEvent(&window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    EXPECT_TRUE(QTest::qWaitFor([&] { return NoPainting::repaints > repaints; }, HangMs));
    EXPECT_FALSE(hold.Left()) << "the repaint came only once the hold gave up";

    // Another reader's recognised card comes and goes; the shown card's
    // reader stays chosen.
    FakePcsc::AddReader(ReaderB);
    bench.Insert(ReaderB, Activated(HolderImage()), DovEidAtr);
    const QString recognised = QString::fromStdString("Reader " + ReaderB + " - DOV eID Card");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QAction* entry = bench.Entry(ReaderB);
            return entry != nullptr && entry->isEnabled() && entry->statusTip() == recognised;
        },
        HangMs));
    EXPECT_FALSE(hold.Left()) << "reader B's card was shown only once the hold gave up";
    FakePcsc::RemoveCard(ReaderB);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QAction* entry = bench.Entry(ReaderB);
            return entry != nullptr && !entry->isEnabled();
        },
        HangMs));
    EXPECT_FALSE(hold.Left()) << "reader B's card went only once the hold gave up";
    EXPECT_TRUE(bench.Entry(ReaderA)->isChecked());

    hold.Release();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QThreadPool::globalInstance()->activeThreadCount() == 0 && bench.Idle(); }, HangMs));
    WindowBench::Settle();

    row.expectEnd(scene);
    EXPECT_TRUE(bench.Entry(ReaderA)->isChecked());
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), SCARDHANDLE(0));
}

INSTANTIATE_TEST_SUITE_P(Tasks, WindowTasks, ::testing::ValuesIn(TaskRows), RowName<TaskRow>);

int main(int argc, char** argv)
{
    return RunThreadedWindowTests(argc, argv);
}
