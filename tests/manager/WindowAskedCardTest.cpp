// A card command acts only on the card it was asked for. The commands that
// ask the user first (a confirmation, the applet directory, a certificate
// file) are asked for card A; while the question is up, A's view ends (A is
// pulled out, or reader B is chosen) and the window shows and loads card B;
// then the question is answered as a user accepting it. Neither card is
// touched. Beside them: an initialisation whose card is reloaded between its
// steps still leaves the view on the chip it set up, and Import Data sends
// the card no command from the GUI thread. Run under ThreadSanitizer (label
// `threaded`) with the other threaded window tests.
#include "tests/manager/ThreadedWindowTest.h"
#include "tests/manager/WindowCommands.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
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

// ------------------------------------------------------------------ the cards

// What the card holds that a command could change: the applet state, a
// digest of every file's identifier and body, and the private keys present.
std::string Fingerprint(const Vcard::CardImage& image)
{
    std::string files;
    const std::function<void(const Vcard::CardFile&)> add = [&](const Vcard::CardFile& file) {
        files += std::to_string(file.fid) + ":" + std::string(file.body.begin(), file.body.end()) + ";";
        for (const Vcard::CardFile& child : file.children)
            add(child);
    };
    add(image.mf);
    std::string text = "status " + std::to_string(image.appletStatus) + ", files #"
        + std::to_string(std::hash<std::string>{}(files)) + ", keys";
    for (const auto& [reference, key] : image.privateKeys)
        if (key.key)
            text += " " + std::to_string(reference);
    return text;
}

// ------------------------------------------------------------------ the scene

// The window with card A in reader A and card B in reader B.
struct Scene : CommandScene {
    std::shared_ptr<Vcard::VirtualCard> a;
    std::shared_ptr<Vcard::VirtualCard> b;
};

// ------------------------------------------------------------------ the commands

struct CommandRow {
    const char* name;
    // Puts a card of the row into `reader`, with what serves it.
    std::shared_ptr<Vcard::VirtualCard> (*insert)(WindowBench& bench, const std::string& reader);
    // The status A's and B's loads show.
    const char* status;
    // What the command needs on A's view before it can be chosen; null for
    // nothing.
    void (*prepare)(Scene& scene);
    // Chooses the command on A's view; `whileAsked` runs inside the
    // command's first question, which is then answered as accepted.
    void (*choose)(Scene& scene, std::function<void()> whileAsked);
    // The headline the command ends with when its card has gone.
    const char* failure;
};

// Answers the next confirmation box with Yes, after `whileAsked`.
void ConfirmAfter(Scene& scene, std::function<void()> whileAsked)
{
    scene.bench.boxes.AnswerWith(QMessageBox::Yes);
    scene.bench.boxes.BeforeAnswering(std::move(whileAsked));
}

const CommandRow CommandRows[] = {
    {"lock",
     [](WindowBench& bench, const std::string& reader) {
         return bench.Insert(reader, LockableCard(), SorCorporateAtr);
     },
     "Activated", nullptr,
     [](Scene& scene, std::function<void()> whileAsked) {
         ConfirmAfter(scene, std::move(whileAsked));
         scene.bench.Find<QAction>("actionLockCard")->trigger();
     },
     "Card lock failed."},
    // As it comes to be configured: no channel keys yet.
    {"personalisation",
     [](WindowBench& bench, const std::string& reader) {
         return bench.InsertAsIs(reader, Vcard::MakeBlankImage(Vcard::CardFamily::SorCorporate));
     },
     "Not Configured",
     [](Scene& scene) {
         const QString path = scene.File("job.xml");
         WriteJobWithPortrait(path);
         ImportJob(scene.bench, path);
         ASSERT_TRUE(scene.bench.Find<QAction>("actionPersonalizeCard")->isEnabled());
     },
     [](Scene& scene, std::function<void()> whileAsked) {
         ConfirmAfter(scene, std::move(whileAsked));
         scene.bench.Find<QAction>("actionPersonalizeCard")->trigger();
     },
     "Personalization failed."},
    {"initialisation",
     [](WindowBench& bench, const std::string& reader) {
         return bench.Insert(reader, Vcard::MakeBootLoaderImage(), DovEidBaseAtr);
     },
     "Not Installed",
     [](Scene& scene) { scene.packages.emplace(); },
     [](Scene& scene, std::function<void()> whileAsked) {
         InitializeWith(scene.bench, scene.packages->Folder(), std::move(whileAsked));
     },
     "Card initialization failed."},
    {"certificate import",
     [](WindowBench& bench, const std::string& reader) {
         return bench.Insert(reader, HealthCardToImportInto(), DovEidHealthAtr);
     },
     "Activated", [](Scene& scene) { WriteHolderPkcs12(scene.File("holder.p12")); },
     [](Scene& scene, std::function<void()> whileAsked) {
         ImportCertificateFrom(scene.bench, scene.File("holder.p12"), std::move(whileAsked));
     },
     "Import of certificate failed."},
    {"certificate removal",
     [](WindowBench& bench, const std::string& reader) {
         return bench.Insert(reader, ActivatedHealthCard(), DovEidHealthAtr);
     },
     "Activated", nullptr,
     [](Scene& scene, std::function<void()> whileAsked) {
         ConfirmAfter(scene, std::move(whileAsked));
         scene.bench.Find<QPushButton>("bAddCertDelete")->click();
     },
     "Remove of certificate failed."},
};

// How A's view ends while the question is up.
enum class Cut { PulledOut, OtherReaderChosen };

struct Case {
    const CommandRow* row;
    Cut cut;
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.row->name << (c.cut == Cut::PulledOut ? ", A pulled out" : ", B chosen");
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const CommandRow& row : CommandRows)
        for (const Cut cut : {Cut::PulledOut, Cut::OtherReaderChosen})
            cases.push_back({&row, cut});
    return cases;
}

// Counts the commands that reach `card` in `reader`.
std::shared_ptr<std::atomic<int>> CountCommands(const std::string& reader, std::shared_ptr<Vcard::VirtualCard> card)
{
    auto count = std::make_shared<std::atomic<int>>(0);
    FakePcsc::SetResponder(reader, [card, count](const FakePcsc::Bytes& command) {
        count->fetch_add(1, std::memory_order_relaxed);
        return card->Transmit(command);
    });
    return count;
}

class WindowAskedCard : public ThreadedWindowTest, public ::testing::WithParamInterface<Case> {};
class WindowCardCommands : public ThreadedWindowTest {};

} // namespace

TEST_P(WindowAskedCard, ACommandWhoseCardLeftTheViewWhileItAskedTouchesNoCard)
{
    const CommandRow& row = *GetParam().row;
    Scene scene;
    WindowBench& bench = scene.bench;
    // The lock and the certificate work open their channels through the
    // remote service's stand-in.
    RemoteServiceBench::Get().Fresh(1);
    FakePcsc::AddReader(ReaderA);
    FakePcsc::AddReader(ReaderB);
    scene.a = row.insert(bench, ReaderA);
    const auto toA = CountCommands(ReaderA, scene.a);
    bench.Open();
    ASSERT_TRUE(bench.WaitLoaded(ReaderA));
    ASSERT_EQ(bench.LabelText("lCardStatusIconText"), QString(row.status));
    if (row.prepare != nullptr)
        row.prepare(scene);
    if (HasFatalFailure())
        return;
    // B is recognised in its reader beside A, and not shown yet.
    scene.b = row.insert(bench, ReaderB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.Entry(ReaderB) && bench.Entry(ReaderB)->isEnabled(); }, HangMs));
    const auto toB = CountCommands(ReaderB, scene.b);
    const std::string aBefore = Fingerprint(scene.a->Snapshot());
    const std::string bBefore = Fingerprint(scene.b->Snapshot());
    bench.boxes.boxes.clear();

    bool asked = false;
    int toALeft = 0;
    int toBLoaded = 0;
    row.choose(scene, [&] {
        asked = true;
        if (GetParam().cut == Cut::PulledOut)
            FakePcsc::RemoveCard(ReaderA);
        else
            bench.Entry(ReaderB)->trigger();
        const bool shown = QTest::qWaitFor(
            [&] {
                return bench.Entry(ReaderB)->isChecked() && bench.LabelText("lReaderName") == QString::fromStdString(ReaderB)
                    && bench.LabelText("lCardStatusIconText") == QString(row.status)
                    && QThreadPool::globalInstance()->activeThreadCount() == 0;
            },
            HangMs);
        EXPECT_TRUE(shown) << "B was not shown while the question was up";
        WindowBench::Settle();
        toALeft = toA->load(std::memory_order_relaxed);
        toBLoaded = toB->load(std::memory_order_relaxed);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked && bench.Idle() && QThreadPool::globalInstance()->activeThreadCount() == 0; },
                                HangMs));
    WindowBench::Settle();

    EXPECT_EQ(toB->load(std::memory_order_relaxed), toBLoaded) << "the command reached B";
    EXPECT_EQ(Fingerprint(scene.b->Snapshot()), bBefore);
    if (GetParam().cut == Cut::OtherReaderChosen) {
        EXPECT_EQ(toA->load(std::memory_order_relaxed), toALeft) << "the command reached A off the view";
        EXPECT_EQ(Fingerprint(scene.a->Snapshot()), aBefore);
    }
    const QStringList texts = bench.boxes.Texts();
    EXPECT_TRUE(texts.filter(QString::fromLatin1(row.failure)).size() == 1) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.filter("successfully").isEmpty()) << texts.join(" | ").toStdString();
    EXPECT_TRUE(bench.Idle());
    EXPECT_TRUE(bench.Entry(ReaderB)->isChecked());
    EXPECT_EQ(bench.LabelText("lReaderName"), QString::fromStdString(ReaderB));
    EXPECT_EQ(bench.LabelText("lCardStatusIconText"), QString(row.status));
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderB), SCARDHANDLE(0));
}

INSTANTIATE_TEST_SUITE_P(Commands, WindowAskedCard, ::testing::ValuesIn(Cases()), RowName<Case>);

// A boot-loader chip's initialisation lets go of the card between its two
// steps. There a reload of the same card (LoadData by name) reads the chip
// half set up and takes a new view. The initialisation's own closing reload
// must still show the chip it set up.
// The order is made, not waited for: the initialisation's first command
// waits while the card library's refresh thread is held inside its reader
// listing with the reader context's lock, where the initialisation's reset
// between its steps then waits; the reload's task, started meanwhile, reads
// the card as soon as the first step has let it go.
TEST_F(WindowCardCommands, TheInitialisationShowsTheChipItSetUpAfterAReloadBetweenItsSteps)
{
    WindowBench bench;
    Hold firstStep;
    Hold listing;
    FakePcsc::AddReader(ReaderA);
    const auto chip = bench.Insert(ReaderA, Vcard::MakeBootLoaderImage(), DovEidBaseAtr);
    Holmbrook& window = bench.Open();
    ASSERT_TRUE(bench.WaitLoaded(ReaderA));
    ASSERT_EQ(bench.LabelText("lCardStatusIconText"), QString("Not Installed"));
    const PackageFolder packages;
    struct LetGo {
        Hold& first;
        Hold& second;
        ~LetGo()
        {
            first.Release();
            second.Release();
        }
    } letGo{firstStep, listing};

    HoldTheTasksFirstCommand(ReaderA, chip, firstStep);
    const std::thread::id gui = std::this_thread::get_id();
    auto armed = std::make_shared<std::atomic<bool>>(false);
    FakePcsc::SetCallHook([gui, armed, &listing](FakePcsc::Call call) {
        if (call == FakePcsc::Call::ListReaders && std::this_thread::get_id() != gui
            && armed->exchange(false, std::memory_order_relaxed))
            listing.Wait();
    });

    InitializeWith(bench, packages.Folder());
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstStep.Entered(); }, HangMs));
    armed->store(true, std::memory_order_relaxed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listing.Entered(); }, HangMs));

    // Counted on the GUI thread: a task reports its end from its own thread.
    int finished = 0;
    QObject::connect(&window, &Holmbrook::TaskFinished, &window, [&finished] { ++finished; }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(&window, "LoadData", Qt::DirectConnection, Q_ARG(QString, QString::fromStdString(ReaderA)));
    firstStep.Release();
    // The reload has read the chip between the steps and ended; the
    // initialisation waits at its reset.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return finished == 1 && QThreadPool::globalInstance()->activeThreadCount() == 1; }, HangMs));
    ASSERT_EQ(int(chip->Snapshot().appletStatus), 0);
    ASSERT_FALSE(listing.Left());

    listing.Release();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bench.Idle() && QThreadPool::globalInstance()->activeThreadCount() == 0; }, HangMs));
    WindowBench::Settle();

    EXPECT_EQ(int(chip->Snapshot().appletStatus), 1);
    EXPECT_TRUE(bench.boxes.boxes.size() >= 1 && bench.boxes.boxes.back().text == "The card has been successfully initialized.");
    EXPECT_EQ(bench.LabelText("lCardStatusIconText"), QString("Not Configured"));
    EXPECT_EQ(FakePcsc::TransactionHolder(ReaderA), SCARDHANDLE(0));
}

// Import Data on a chip whose load read no picture (its applet installed,
// not configured): the imported picture is shown, and the GUI thread sends
// the card no command for it.
TEST_F(WindowCardCommands, ImportDataSendsNoCommandFromTheGuiThread)
{
    WindowBench bench;
    FakePcsc::AddReader(ReaderA);
    Vcard::CardImage image = HolderImage();
    image.appletStatus = 1;
    const auto card = bench.Insert(ReaderA, image, DovEidAtr);
    bench.Open();
    ASSERT_TRUE(bench.WaitLoaded(ReaderA));
    ASSERT_EQ(bench.LabelText("lCardStatusIconText"), QString("Not Configured"));
    QTemporaryDir files;
    const QString path = files.filePath("job.xml");
    const auto job = WriteJobWithPortrait(path);

    const std::thread::id gui = std::this_thread::get_id();
    auto fromGui = std::make_shared<std::atomic<int>>(0);
    FakePcsc::SetResponder(ReaderA, [card, gui, fromGui](const FakePcsc::Bytes& command) {
        if (std::this_thread::get_id() == gui)
            fromGui->fetch_add(1, std::memory_order_relaxed);
        return card->Transmit(command);
    });
    ImportJob(bench, path);

    EXPECT_EQ(fromGui->load(std::memory_order_relaxed), 0);
    EXPECT_EQ(bench.boxes.boxes.size(), std::size_t(0));
    EXPECT_EQ(bench.EditText("leFirstName"), QString::fromStdString(*job->Chip().FirstName));
    EXPECT_NE(bench.LabelText("lPictureSize"), QString("0 KB"));
    EXPECT_TRUE(bench.Find<QAction>("actionPersonalizeCard")->isEnabled());
}

int main(int argc, char** argv)
{
    return RunThreadedWindowTests(argc, argv);
}
