// The pending card actions of the remote card-authentication service in the
// main window: a corporate or second-generation card loaded over the scripted
// PC/SC service, the service played by loopback stand-ins over TLS (checked
// against the configured CA file), PIN letters printed to PDF files and read
// back with pdftotext. Failures end in one message box each, with nothing
// confirmed that was not done and the card released.
//
// The settings are read once per process from the file beside this program,
// which the first test case writes; the stand-ins are made afresh for every
// case on the ports that file names.
#include "tests/manager/WindowBench.h"

#include "tests/standins/CasStandIn.h"
#include "tests/standins/ServiceIdentity.h"

#include "Cas/SecureChannelWS.h"
#include "Cas/ZARUraRiruzodH.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/LogManager.h"

#include <QDateTime>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>

using namespace ManagerTesting;
namespace StandIns = Dov::Ziruvorozo::StandIns;

namespace {

const QString Headline = "The card actions of the service failed.";
const QString Hint = "Please try the action again.\nIf the error persist please contact your System Administrator.";
const QString Unlocked = "The card has been successfully unlocked.";
const std::string CardNumber = "E1000001";
// The Pel cards' initial PIN as this program's configuration file sets it.
const std::string PelInitialPin = "482915";

std::string Text(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string Text(const StandIns::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string WriteFile(const QString& path, const std::string& content)
{
    std::ofstream(path.toStdString(), std::ios::binary) << content;
    return path.toStdString();
}

// The services of the whole process and the configuration file that names them.
struct Services {
    QTemporaryDir directory;
    StandIns::ServiceIdentity trusted = StandIns::MakeServiceIdentity("actions", {"localhost"});
    StandIns::ServiceIdentity stranger = StandIns::MakeServiceIdentity("stranger", {"localhost"});
    std::string caFile = WriteFile(directory.filePath("ca.pem"), trusted.caPem);
    std::string serverFile = WriteFile(directory.filePath("server.pem"), trusted.keyAndCertificatePem);
    QString logPath = directory.filePath("Holmbrook.log");
    std::string configPath = Dov::Ziruvorozo::Terminal::GetDllPathAndName() + ".cfg";
    std::unique_ptr<StandIns::CasStandIn> main;
    std::unique_ptr<StandIns::CasStandIn> pel;
    std::uint16_t mainPort = 0;
    std::uint16_t pelPort = 0;

    Services()
    {
        main = std::make_unique<StandIns::CasStandIn>(StandIns::FixtureRemoteKeys(1), serverFile);
        pel = std::make_unique<StandIns::CasStandIn>(StandIns::FixtureRemoteKeys(1), serverFile);
        mainPort = main->Port();
        pelPort = pel->Port();
        std::ofstream(configPath) << "[Log]\nIsEnabled = true\nLogLevel = DEBUG\n[LogBackends]\nDEFAULT = "
                                  << logPath.toStdString()
                                  << "\n[CasService]\nHostName = localhost\nPort = " << mainPort
                                  << "\nUseSsl = true\nSslCaCertificate = " << caFile
                                  << "\n[CasServicePel]\nHostName = localhost\nPort = " << pelPort
                                  << "\nUseSsl = true\nSslCaCertificate = " << caFile
                                  << "\n[CardActions]\nPelInitialPin = " << PelInitialPin << "\n";
        Dov::Ziruvorozo::Terminal::LogManager::Instance().Initialize();
    }

    ~Services() { std::remove(configPath.c_str()); }

    static Services& Get()
    {
        static Services services;
        return services;
    }

    // Both services afresh, nothing queued and nothing seen; the main one
    // holds the remote-path keys of a card of `generation`.
    void Fresh(int generation)
    {
        TrustCa(trusted.caPem);
        main.reset();
        pel.reset();
        main = std::make_unique<StandIns::CasStandIn>(StandIns::FixtureRemoteKeys(generation), serverFile, mainPort);
        pel = std::make_unique<StandIns::CasStandIn>(StandIns::FixtureRemoteKeys(1), serverFile, pelPort);
    }

    void TrustCa(const std::string& pem) { WriteFile(QString::fromStdString(caFile), pem); }

    // Everything the window sent `service` has been handled once this returns:
    // the service takes one connection at a time, in the order they came.
    std::vector<StandIns::CardActionQuery> QueriesAfterSync(StandIns::CasStandIn& service, std::uint16_t port)
    {
        TrustCa(trusted.caPem);
        service.AnswerNormally();
        Dov::Ziruvorozo::Cas::SecureChannelWS probe("localhost", port, true, caFile);
        ZARUraRiruzod::cardAction none;
        probe.GetCardAction("probe", 0, none);
        std::vector<StandIns::CardActionQuery> queries;
        for (const auto& query : service.CardActionQueries())
            if (query.cardNumber != "probe")
                queries.push_back(query);
        return queries;
    }

    QString Log() const
    {
        QFile file(logPath);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
};

StandIns::ScriptedCardAction Action(const std::string& id, std::uint8_t type = 1, bool withRequest = true)
{
    StandIns::ScriptedCardAction action;
    action.id = id;
    action.type = type;
    if (withRequest)
        action.request = StandIns::ScriptedCardAction::Request{"R-" + id, "Ured Zagreb", "01 234 5678", "Ivo Horvat",
                                                               "ID-77",   "Ana Tester",  "12345678903"};
    return action;
}

std::vector<std::pair<std::string, int>> Confirmed(const StandIns::CasStandIn& service)
{
    std::vector<std::pair<std::string, int>> confirmed;
    for (const auto& confirmation : service.Confirmations())
        confirmed.emplace_back(confirmation.actionId, confirmation.result);
    return confirmed;
}

// PIN letters as PDF files in one folder, numbered in printing order.
struct Letters {
    QTemporaryDir directory;
    QString folder = directory.path();
    std::atomic<int> printed{0};

    Holmbrook::LetterPrinterFactory Factory()
    {
        return [this] {
            const int number = ++printed;
            auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(folder + QString("/letter-%1.pdf").arg(number));
            return printer;
        };
    }

    QString File(int number) const { return folder + QString("/letter-%1.pdf").arg(number); }

    // The letter's text as pdftotext reads it from the page.
    QString Read(int number) const
    {
        QProcess process;
        process.start(KESTRONA_PDFTOTEXT, {File(number), "-"});
        if (!process.waitForFinished(HangMs) || process.exitCode() != 0)
            return QString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }
};

struct Run {
    WindowBench bench;
    Letters letters;
    std::unique_ptr<QSignalSpy> busy;

    // The card alone in the first reader, loaded by a fresh window.
    bool Load(const Vcard::CardImage& image, const std::string& atr)
    {
        FakePcsc::AddReader(ReaderA);
        bench.Insert(ReaderA, image, atr);
        bench.Open([this](Holmbrook& window) {
            window.SetLetterPrinterFactory(letters.Factory());
            busy = std::make_unique<QSignalSpy>(&window, &Holmbrook::TaskStarting);
        });
        return bench.WaitLoaded(ReaderA);
    }

    QStringList BusyTexts() const
    {
        QStringList texts;
        for (const auto& arguments : *busy)
            texts << arguments.at(0).toString();
        return texts;
    }

    Vcard::CardImage Card() const { return bench.cards.at(ReaderA)->Snapshot(); }

    QStringList BoxTexts(QMessageBox::Icon icon) const
    {
        QStringList texts;
        for (const auto& box : bench.boxes.boxes)
            if (box.icon == icon)
                texts << box.text;
        return texts;
    }

    // Released: no transaction held, the window usable.
    bool Released() const
    {
        return FakePcsc::TransactionHolder(ReaderA) == SCARDHANDLE(0) && bench.window->isEnabled();
    }
};

Vcard::CardImage Holder(int generation, int status)
{
    auto image = HolderImage(generation == 2 ? Gen2() : Gen1());
    image.appletStatus = std::uint8_t(status);
    return image;
}

// The lock-out's blank presentations count as wrong tries on PINs "03" and
// "05" once they have no length rule, so the card can be locked.
Vcard::CardImage Lockable(Vcard::CardImage image)
{
    for (std::uint8_t reference : {0x03, 0x05}) {
        image.pins.at(reference).minLength = 0;
        image.pins.at(reference).maxLength = 0;
    }
    return image;
}

const char* StatusText(int status)
{
    static const char* const texts[]
        = {"Not Installed", "Not Configured", "Not Personalized", "Not Activated", "Activated", "Locked"};
    return texts[status];
}

} // namespace

class WindowCardActionsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        NameTestApplication();
        Services::Get();
        Gen1();
        Gen2();
    }

    // An unlock action: the identification PIN gets the service's random
    // value, the applet goes back to "Not Activated", the letter carries the
    // new PIN and the request's data, and the action is confirmed as done.
    void unlockPrintsTheLetter_data()
    {
        QTest::addColumn<QString>("atr");
        QTest::addColumn<int>("generation");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("actions");
        QTest::newRow("Sor card, locked") << QString::fromStdString(SorCorporateAtr) << 1 << 5 << 1;
        QTest::newRow("Tav card, locked, two actions") << QString::fromStdString(TavCorporateAtr) << 1 << 5 << 2;
        // The second generation is unlocked without being locked first.
        QTest::newRow("Kestrona second generation, activated")
            << QString::fromStdString(KestronaGen2Atr) << 2 << 4 << 1;
    }

    void unlockPrintsTheLetter()
    {
        QFETCH(QString, atr);
        QFETCH(int, generation);
        QFETCH(int, status);
        QFETCH(int, actions);

        auto& services = Services::Get();
        services.Fresh(generation);
        for (int n = 1; n <= actions; ++n)
            services.main->QueueCardAction(Action("A-" + std::to_string(n)));
        const auto image = Holder(generation, status);
        Run run;
        const QDate today = QDate::currentDate();
        QVERIFY(run.Load(image, atr.toStdString()));

        const auto queries = services.QueriesAfterSync(*services.main, services.mainPort);
        QVERIFY(int(queries.size()) > actions);
        QCOMPARE(queries.front().cardNumber, CardNumber);
        QCOMPARE(int(queries.front().cardStatus), status);
        QCOMPARE(int(queries.at(std::size_t(actions)).cardStatus), 3);
        std::vector<std::pair<std::string, int>> expected;
        for (int n = 1; n <= actions; ++n)
            expected.emplace_back("A-" + std::to_string(n), 0);
        QCOMPARE(Confirmed(*services.main), expected);
        QCOMPARE(services.pel->CardActionQueries().size(), std::size_t(0));

        // The card holds the last letter's PIN, with all its tries.
        const std::string pin = Text(services.main->LastRandom());
        QCOMPARE(pin.size(), std::size_t(image.pins.at(0x02).maxLength));
        const auto card = run.Card();
        QCOMPARE(Text(card.pins.at(0x02).value), pin);
        QCOMPARE(card.pins.at(0x02).remainingTries, card.pins.at(0x02).maxTries);
        QCOMPARE(int(card.appletStatus), 3);
        QCOMPARE(run.bench.LabelText("lCardStatusIconText"), QString("Not Activated"));

        QCOMPARE(run.letters.printed.load(), actions);
        const QString letter = run.letters.Read(actions);
        QVERIFY2(letter.contains(QString::fromStdString(pin)), qPrintable(letter));
        QVERIFY(letter.contains(QString::fromStdString("A-" + std::to_string(actions))));
        QVERIFY(letter.contains(QString::fromStdString("R-A-" + std::to_string(actions))));
        QVERIFY(letter.contains(today.toString("dd.MM.yyyy"))
                || letter.contains(QDate::currentDate().toString("dd.MM.yyyy")));
        for (const char* field : {"Ured Zagreb", "01 234 5678", "ID-77", "Ana Tester", "12345678903"})
            QVERIFY2(letter.contains(field), field);
        QVERIFY(!letter.contains("Ivo Horvat"));

        QCOMPARE(run.BoxTexts(QMessageBox::Information), QStringList(QList<QString>(actions, Unlocked)));
        QCOMPARE(run.BoxTexts(QMessageBox::Critical), QStringList());
        QVERIFY(run.BusyTexts().contains("Synchronizing Data with RA..."));
        QVERIFY(run.Released());

        const QString log = services.Log();
        QVERIFY(log.contains("Executing card action Id: A-1 Type:1"));
        QVERIFY(!log.contains(QString::fromStdString(pin)));
    }

    // Nothing pending: the service is asked once with the card's status and
    // the card is left as it was.
    void nothingPending()
    {
        auto& services = Services::Get();
        services.Fresh(1);
        const auto image = Holder(1, 4);
        Run run;
        QVERIFY(run.Load(image, SorCorporateAtr));
        const auto queries = services.QueriesAfterSync(*services.main, services.mainPort);
        QCOMPARE(queries.size(), std::size_t(1));
        QCOMPARE(queries.front().cardNumber, CardNumber);
        QCOMPARE(int(queries.front().cardStatus), 4);
        QCOMPARE(Confirmed(*services.main), (std::vector<std::pair<std::string, int>>{}));
        const auto card = run.Card();
        QCOMPARE(int(card.appletStatus), 4);
        QCOMPARE(Text(card.pins.at(0x02).value), Text(image.pins.at(0x02).value));
        QCOMPARE(card.pins.at(0x05).remainingTries, image.pins.at(0x05).remainingTries);
        QCOMPARE(run.letters.printed.load(), 0);
        QVERIFY(run.bench.boxes.boxes.empty());
        QCOMPARE(run.BusyTexts(), QStringList({"Loading Data...", "Synchronizing Data with RA..."}));
        QVERIFY(run.Released());
    }

    // A Pel corporate card goes back to the configured initial PIN through
    // its own service; it needs no request data and gets no letter.
    void pelCardGetsTheInitialPin()
    {
        auto& services = Services::Get();
        services.Fresh(1);
        services.pel->QueueCardAction(Action("P-1", 1, false));
        Run run;
        QVERIFY(run.Load(Holder(1, 5), PelCorporateAtr));

        const auto queries = services.QueriesAfterSync(*services.pel, services.pelPort);
        QVERIFY(!queries.empty());
        QCOMPARE(int(queries.front().cardStatus), 5);
        QCOMPARE(Confirmed(*services.pel), (std::vector<std::pair<std::string, int>>{{"P-1", 0}}));
        QCOMPARE(services.main->CardActionQueries().size(), std::size_t(0));
        const auto card = run.Card();
        QCOMPARE(Text(card.pins.at(0x02).value), PelInitialPin);
        QCOMPARE(int(card.appletStatus), 3);
        QCOMPARE(run.letters.printed.load(), 0);
        QCOMPARE(run.BoxTexts(QMessageBox::Information), QStringList{Unlocked});
        QCOMPARE(run.BoxTexts(QMessageBox::Critical), QStringList());
        QVERIFY(run.BusyTexts().contains("Synchronizing Data with CMS..."));
        QVERIFY(run.Released());
        QVERIFY(!services.Log().contains(QString::fromStdString(PelInitialPin)));
    }

    // A lock on a card the service serves: the status refresh after it runs
    // the service's card actions (an unlock the service holds by then), all
    // inside the lock's task. Its success box closed before the check's
    // start is handled leaves the window out of its busy state and closable,
    // and no service call comes after the window takes commands again.
    void lockEndsAfterTheCardActions()
    {
        auto& services = Services::Get();
        services.Fresh(1);
        Run run;
        QVERIFY(run.Load(Lockable(Holder(1, 4)), SorCorporateAtr));
        services.main->QueueCardAction(Action("L-1"));
        Holmbrook& window = *run.bench.window;
        run.busy->clear();
        const auto printedBefore = run.letters.printed.load();

        // Seen as the signals are emitted, on the task's thread.
        std::atomic<int> starts{0};
        std::atomic<int> finishes{0};
        std::atomic<bool> startAfterFinish{false};
        // Set on the GUI thread once the window takes commands again.
        std::mutex usableMutex;
        std::condition_variable usableChanged;
        bool usable = false;
        std::size_t queriesWhenUsable = 0;
        QObject::connect(
            &window, &Holmbrook::TaskFinished, &window, [&](bool, QString, QString) { ++finishes; },
            Qt::DirectConnection);
        QObject::connect(
            &window, &Holmbrook::TaskStarting, &window,
            [&](QString) {
                ++starts;
                if (finishes == 0)
                    return;
                startAfterFinish = true;
                // A check that starts after the lock reported its end: its
                // start reaches the window only once the success box is
                // closed and the window usable.
                std::unique_lock<std::mutex> lock(usableMutex);
                usableChanged.wait_for(lock, std::chrono::milliseconds(HangMs), [&] { return usable; });
            },
            Qt::DirectConnection);
        struct UsableWatch : QObject {
            std::function<void()> seen;
            bool eventFilter(QObject* object, QEvent* event) override
            {
                if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(object)->isEnabled())
                    seen();
                return false;
            }
        } watch;
        watch.seen = [&] {
            const std::lock_guard<std::mutex> lock(usableMutex);
            if (!usable) {
                queriesWhenUsable = services.main->CardActionQueries().size();
                usable = true;
                usableChanged.notify_all();
            }
        };
        window.installEventFilter(&watch);

        run.bench.boxes.AnswerWith(QMessageBox::Yes);
        run.bench.Find<QAction>("actionLockCard")->trigger();
        WindowBench::Settle();
        window.removeEventFilter(&watch);

        // The check is a task of its own inside the lock's, each ended once.
        QVERIFY(!startAfterFinish);
        QCOMPARE(starts.load(), 2);
        QCOMPARE(finishes.load(), 2);
        QVERIFY(run.bench.Idle());
        {
            const std::lock_guard<std::mutex> lock(usableMutex);
            QVERIFY(usable);
        }
        const auto queries = services.QueriesAfterSync(*services.main, services.mainPort);
        QCOMPARE(queriesWhenUsable, queries.size());
        QCOMPARE(Confirmed(*services.main), (std::vector<std::pair<std::string, int>>{{"L-1", 0}}));
        QCOMPARE(run.letters.printed.load() - printedBefore, 1);
        QCOMPARE(int(run.Card().appletStatus), 3);
        QCOMPARE(run.BusyTexts(), QStringList({"Locking card...", "Synchronizing Data with RA..."}));
        QCOMPARE(run.BoxTexts(QMessageBox::Information),
                 QStringList({Unlocked, "The card has been successfully locked."}));
        QCOMPARE(run.bench.LabelText("lCardStatusIconText"), QString("Not Activated"));
        QCOMPARE(run.bench.BoldNotFollowingEnabled(), QStringList());
        QVERIFY(run.Released());
        QVERIFY(window.close());
    }

    // One check carries out an action at most once and at most three
    // actions; what is left waits for the next check (here the reload of a
    // language switch).
    void actionsPerCheckAreBounded_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("firstCheck");
        QTest::addColumn<int>("afterReload");
        // The service hands the same unlock out again and again, as if it
        // never took its confirmation in: once per check (a load checks at
        // both of its status readings once a status is known).
        QTest::newRow("the same unlock again and again") << "repeat" << 1 << 3;
        QTest::newRow("five unlocks") << "five" << 3 << 5;
    }

    void actionsPerCheckAreBounded()
    {
        QFETCH(QString, service);
        QFETCH(int, firstCheck);
        QFETCH(int, afterReload);
        // A second-generation card: each unlock goes without a lock-out first.
        auto& services = Services::Get();
        services.Fresh(2);
        if (service == "repeat")
            services.main->RepeatCardAction(Action("R-1"), 20);
        else
            for (int n = 1; n <= 5; ++n)
                services.main->QueueCardAction(Action("A-" + std::to_string(n)));
        Run run;
        QVERIFY(run.Load(Holder(2, 4), KestronaGen2Atr));
        QCOMPARE(run.letters.printed.load(), firstCheck);
        QCOMPARE(run.BoxTexts(QMessageBox::Information), QStringList(QList<QString>(firstCheck, Unlocked)));
        QVERIFY(run.Released());

        run.bench.Find<QAction>("actionEnglish")->trigger();
        WindowBench::Settle();
        QCOMPARE(run.letters.printed.load(), afterReload);
        QVERIFY(run.Released());
        QCOMPARE(run.BoxTexts(QMessageBox::Critical), QStringList());

        services.QueriesAfterSync(*services.main, services.mainPort);
        std::vector<std::pair<std::string, int>> expected;
        for (int n = 1; n <= afterReload; ++n)
            expected.emplace_back(service == "repeat" ? "R-1" : "A-" + std::to_string(n), 0);
        QCOMPARE(Confirmed(*services.main), expected);
        // The card holds the last letter's PIN.
        QCOMPARE(Text(run.Card().pins.at(0x02).value), Text(services.main->LastRandom()));
    }

    // Cards of the other families never reach the service.
    void otherCardsAreNotServed_data()
    {
        QTest::addColumn<QString>("atr");
        QTest::newRow("eID card") << QString::fromStdString(DovEidAtr);
        QTest::newRow("health card") << QString::fromStdString(DovEidHealthAtr);
        QTest::newRow("eID second generation") << QString::fromStdString(DovEidGen2Atr);
    }

    void otherCardsAreNotServed()
    {
        QFETCH(QString, atr);
        auto& services = Services::Get();
        services.Fresh(1);
        Run run;
        const int generation = atr.toStdString() == DovEidGen2Atr ? 2 : 1;
        QVERIFY(run.Load(Holder(generation, 5), atr.toStdString()));
        QCOMPARE(services.QueriesAfterSync(*services.main, services.mainPort).size(), std::size_t(0));
        QCOMPARE(services.QueriesAfterSync(*services.pel, services.pelPort).size(), std::size_t(0));
        QCOMPARE(run.BusyTexts(), QStringList{"Loading Data..."});
        QVERIFY(run.bench.boxes.boxes.empty());
        QCOMPARE(int(run.Card().appletStatus), 5);
    }

    // A failed run ends in one error box; an action is confirmed only with
    // the result of the check that stopped it, and a card or service failure
    // is not confirmed at all. The card is released either way.
    void failures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail"); // how the exception's text begins
        QTest::addColumn<QList<int>>("confirmed");
        QTest::addColumn<bool>("pinChanged");
        QTest::addColumn<int>("finalStatus");

        QTest::newRow("configuration action")
            << "type 2" << 5 << "Action not supported. Error code [-4]" << QList<int>{3} << false << 5;
        QTest::newRow("unlock without request data")
            << "no request" << 5 << "Card unlock failed. Request data not present. Error code [-1]" << QList<int>{3}
            << false << 5;
        // The card refuses the lock-out's blank verifications and stays activated.
        QTest::newRow("card does not lock")
            << "unlock" << 4 << "Card unlock failed. Invalid status detected. Error code [-1]" << QList<int>{1} << false
            << 4;
        QTest::newRow("service fault") << "fault" << 5
                                       << "Error calling GetCardAction.Card number unknown. E1000001. Error code [-1]"
                                       << QList<int>{} << false << 5;
        QTest::newRow("server of another CA")
            << "stranger" << 5 << "Error calling GetCardAction." << QList<int>{} << false << 5;
        // The service holds other keys than the card: the card refuses its channel.
        QTest::newRow("card refuses the service's channel") << "wrong keys" << 5 << "" << QList<int>{} << false << 5;
        // The PIN is on the card, but no letter carries it: the action stays open.
        QTest::newRow("letter not printed")
            << "no printer" << 5
            << "The PIN letter could not be printed, so the card unlock is not confirmed. Error code [-1]"
            << QList<int>{} << true << 3;
    }

    void failures()
    {
        QFETCH(QString, scenario);
        QFETCH(int, status);
        QFETCH(QString, detail);
        QFETCH(QList<int>, confirmed);
        QFETCH(bool, pinChanged);
        QFETCH(int, finalStatus);

        auto& services = Services::Get();
        services.Fresh(1);
        if (scenario == "type 2")
            services.main->QueueCardAction(Action("F-1", 2));
        else if (scenario == "no request")
            services.main->QueueCardAction(Action("F-1", 1, false));
        else if (scenario == "fault")
            services.main->AnswerWithFault("Card number unknown", CardNumber);
        else if (scenario == "stranger")
            services.TrustCa(services.stranger.caPem);
        else
            services.main->QueueCardAction(Action("F-1"));
        if (scenario == "wrong keys")
            services.main->SetKeys({1, StandIns::Bytes(16, 0x11), StandIns::Bytes(16, 0x22)});

        const auto image = Holder(1, status);
        Run run;
        if (scenario == "no printer")
            run.letters.folder = run.letters.directory.filePath("missing");
        QVERIFY(run.Load(image, SorCorporateAtr));

        const auto queries = services.QueriesAfterSync(*services.main, services.mainPort);
        // A service whose certificate does not verify is never asked; a
        // faulting one answers nothing.
        QCOMPARE(queries.empty(), scenario == "stranger" || scenario == "fault");
        std::vector<std::pair<std::string, int>> expected;
        for (int result : confirmed)
            expected.emplace_back("F-1", result);
        QCOMPARE(Confirmed(*services.main), expected);

        QCOMPARE(run.bench.boxes.boxes.size(), std::size_t(1));
        const auto& box = run.bench.boxes.boxes.front();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, QString("Error"));
        QVERIFY2(box.text.startsWith("<p>" + Headline + "</p><p>" + detail.toHtmlEscaped()), qPrintable(box.text));
        QVERIFY2(box.text.endsWith("</p><p>" + Hint + "</p>"), qPrintable(box.text));
        if (scenario == "wrong keys")
            QVERIFY2(box.text.contains("Error code [-8]"), qPrintable(box.text));
        QVERIFY(services.Log().contains("Execute card actions failed. " + detail));

        const auto card = run.Card();
        const std::string pin = Text(card.pins.at(0x02).value);
        QCOMPARE(pin != Text(image.pins.at(0x02).value), pinChanged);
        if (pinChanged) {
            QCOMPARE(pin, Text(services.main->LastRandom()));
            QVERIFY(!services.Log().contains(QString::fromStdString(pin)));
        }
        QCOMPARE(int(card.appletStatus), finalStatus);
        // The panel shows the status it read before the run; the failed run
        // asks for no second read.
        QCOMPARE(run.bench.LabelText("lCardStatusIconText"), QString(StatusText(status)));
        QCOMPARE(run.letters.printed.load(), scenario == "no printer" ? 1 : 0);
        QVERIFY(!QFile::exists(run.letters.File(1)));
        QVERIFY(run.Released());
    }
};

QTEST_MAIN(WindowCardActionsTest)
#include "WindowCardActionsTest.moc"
