// The main window following readers and cards through the real card library
// over the scripted PC/SC service: Reader menu entries with their state,
// shortcuts and status tips, automatic selection, hints, removal of cards
// and readers, the busy state, the machine id and the language switch.
#include "tests/manager/WindowBench.h"

#include "manager/widgets/QBusyIndicator.h"
#include "manager/widgets/QInfoBox.h"

#include <QSettings>
#include <QStatusBar>
#include <QToolButton>
#include <QUuid>

using namespace ManagerTesting;

namespace {

const QString ConnectReader = "Please connect smart card reader to the workstation";
const QString InsertCard = "Please insert the card into reader";

QString Tip(const std::string& reader, const QString& state)
{
    return "Reader " + QString::fromStdString(reader) + " - " + state;
}

bool HintShown(const WindowBench& bench, const QString& text)
{
    auto* info = bench.window->findChild<QInfoBox*>();
    return info != nullptr && info->isVisibleTo(bench.window.get()) && info->text() == text
        && !bench.Find<QFrame>("frameMain")->isVisibleTo(bench.window.get());
}

int ToolButtons(const WindowBench& bench)
{
    int count = 0;
    for (auto* button : bench.Find<QFrame>("frameCardToolbar")->findChildren<QToolButton*>())
        count += button->isVisibleTo(bench.window.get()) ? 1 : 0;
    return count;
}

} // namespace

class WindowReadersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        NameTestApplication();
        Gen1();
    }

    void startWithoutReader()
    {
        WindowBench bench;
        bench.Open();
        QVERIFY(HintShown(bench, ConnectReader));
        QVERIFY(bench.Menu("menuReader")->actions().isEmpty());

        FakePcsc::AddReader(ReaderA);
        QVERIFY(QTest::qWaitFor([&] { return bench.Entry(ReaderA) != nullptr; }, HangMs));
        QAction* entry = bench.Entry(ReaderA);
        QVERIFY(!entry->isEnabled());
        QVERIFY(!entry->isIconVisibleInMenu());
        QCOMPARE(entry->statusTip(), Tip(ReaderA, "Card not present"));
        QCOMPARE(entry->shortcut(), QKeySequence(Qt::Key_F1));
        QVERIFY(QTest::qWaitFor([&] { return HintShown(bench, InsertCard); }, HangMs));
    }

    // Two readers, a recognised card in one: both entries, F1 and F2, the
    // empty one disabled, the other selected, bold and loaded.
    void twoReadersCardInOne()
    {
        WindowBench bench;
        FakePcsc::AddReader(ReaderA);
        FakePcsc::AddReader(ReaderB);
        bench.Insert(ReaderB, HolderImage());
        bench.Open();
        QVERIFY(bench.WaitLoaded(ReaderB));

        QAction* empty = bench.Entry(ReaderA);
        QAction* holding = bench.Entry(ReaderB);
        QCOMPARE(bench.Menu("menuReader")->actions().size(), 2);
        QCOMPARE(QSet<QKeySequence>({empty->shortcut(), holding->shortcut()}),
                 QSet<QKeySequence>({QKeySequence(Qt::Key_F1), QKeySequence(Qt::Key_F2)}));
        QVERIFY(!empty->isEnabled());
        QVERIFY(!empty->isChecked());
        QVERIFY(!empty->isIconVisibleInMenu());
        QCOMPARE(empty->statusTip(), Tip(ReaderA, "Card not present"));
        QVERIFY(holding->isEnabled());
        QVERIFY(holding->isChecked());
        QVERIFY(holding->isIconVisibleInMenu());
        QVERIFY(!holding->icon().isNull());
        QCOMPARE(holding->font().weight(), int(QFont::Bold));
        QCOMPARE(holding->statusTip(), Tip(ReaderB, "DOV eID Card"));

        QVERIFY(!bench.window->findChild<QInfoBox*>()->isVisibleTo(bench.window.get()));
        QCOMPARE(bench.LabelText("lReaderName"), QString::fromStdString(ReaderB));
        QCOMPARE(bench.LabelText("lCardAtr"), QString::fromStdString(DovEidAtr));
        QCOMPARE(bench.EditText("leFirstName"), QString("Ana"));
        QVERIFY(bench.Find<QAction>("actionImportCertificates")->isEnabled());
        QVERIFY(bench.boxes.boxes.empty());
        // The tool bar holds a button for every visible card command.
        QCOMPARE(ToolButtons(bench), bench.VisibleCommands().size());

        // The status bar shows an entry's status tip while it is hovered.
        QStatusTipEvent tip(holding->statusTip());
        QCoreApplication::sendEvent(bench.window.get(), &tip);
        QCOMPARE(bench.window->statusBar()->currentMessage(), Tip(ReaderB, "DOV eID Card"));
    }

    // A card of no listed family: disabled entry with the card icon, never
    // chosen; a recognised card in another reader is.
    void unknownCardIsNeverSelected()
    {
        WindowBench bench;
        FakePcsc::AddReader(ReaderA);
        FakePcsc::AddReader(ReaderB);
        bench.Insert(ReaderA, Gen1(), UnknownAtr);
        bench.Open();
        QVERIFY(QTest::qWaitFor([&] {
            QAction* entry = bench.Entry(ReaderA);
            return entry != nullptr && entry->statusTip() == Tip(ReaderA, "Card not known");
        }, HangMs));
        QAction* unknown = bench.Entry(ReaderA);
        QVERIFY(!unknown->isEnabled());
        QVERIFY(unknown->isIconVisibleInMenu());
        QVERIFY(!unknown->isChecked());
        QVERIFY(HintShown(bench, InsertCard));

        bench.Insert(ReaderB, HolderImage());
        QVERIFY(bench.WaitLoaded(ReaderB));
        QVERIFY(!unknown->isChecked());
        QVERIFY(!bench.window->findChild<QInfoBox*>()->isVisibleTo(bench.window.get()));
    }

    // Removing the selected card selects and loads the card of the other
    // reader; removing that one too leaves the hint over the last view.
    void removingTheSelectedCardSelectsTheNext()
    {
        WindowBench bench;
        FakePcsc::AddReader(ReaderA);
        FakePcsc::AddReader(ReaderB);
        bench.Insert(ReaderA, HolderImage());
        bench.Insert(ReaderB, HolderImage(Gen2()), DovEidGen2Atr);
        bench.Open();
        QVERIFY(QTest::qWaitFor([&] { return bench.Entry(ReaderA) && bench.Entry(ReaderB)
                                             && (bench.Entry(ReaderA)->isChecked() || bench.Entry(ReaderB)->isChecked()); },
                                HangMs));
        BenchSettle();
        const std::string first = bench.Entry(ReaderA)->isChecked() ? ReaderA : ReaderB;
        const std::string second = first == ReaderA ? ReaderB : ReaderA;

        FakePcsc::RemoveCard(first);
        QVERIFY(bench.WaitLoaded(second));
        QAction* removed = bench.Entry(first);
        QVERIFY(!removed->isEnabled());
        QVERIFY(!removed->isChecked());
        QVERIFY(!removed->isIconVisibleInMenu());
        QCOMPARE(removed->font().weight(), int(QFont::Normal));
        QCOMPARE(removed->statusTip(), Tip(first, "Card not present"));
        QCOMPARE(bench.LabelText("lReaderName"), QString::fromStdString(second));
        QVERIFY(bench.boxes.boxes.empty());

        const QString shownAtr = bench.LabelText("lCardAtr");
        FakePcsc::RemoveCard(second);
        QVERIFY(QTest::qWaitFor([&] { return HintShown(bench, InsertCard); }, HangMs));
        QVERIFY(bench.VisibleCommands().isEmpty());
        QCOMPARE(ToolButtons(bench), 0);
        // The view behind the hint keeps the last card until the next load.
        QCOMPARE(bench.LabelText("lCardAtr"), shownAtr);
    }

    // A reader going that is not the shown card's changes nothing of what is
    // shown: the card, its commands and its view stay, and nothing reloads.
    void removingAnUnselectedReaderKeepsTheView()
    {
        WindowBench bench;
        FakePcsc::AddReader(ReaderA);
        FakePcsc::AddReader(ReaderB);
        bench.Insert(ReaderA, HolderImage());
        bench.Open();
        QVERIFY(bench.WaitLoaded(ReaderA));
        const QStringList visible = bench.VisibleCommands();
        const QStringList enabled = bench.EnabledCommands();
        QVERIFY(!visible.isEmpty());

        FakePcsc::RemoveReader(ReaderB);
        QVERIFY(QTest::qWaitFor([&] { return bench.Entry(ReaderB) == nullptr; }, HangMs));
        BenchSettle();
        QCOMPARE(bench.Menu("menuReader")->actions().size(), 1);
        QCOMPARE(bench.VisibleCommands(), visible);
        QCOMPARE(bench.EnabledCommands(), enabled);
        QCOMPARE(ToolButtons(bench), visible.size());
        QVERIFY(bench.Entry(ReaderA)->isChecked());
        QCOMPARE(bench.EditText("leFirstName"), QString("Ana"));
        QCOMPARE(bench.LabelText("lCardStatusIconText"), QString("Activated"));
        QVERIFY(bench.Idle());

        // Announcing a known reader again adds nothing.
        QVERIFY(QMetaObject::invokeMethod(bench.window.get(), "OnReaderInserted",
                                          Q_ARG(QString, QString::fromStdString(ReaderA))));
        QCOMPARE(bench.Menu("menuReader")->actions().size(), 1);
    }

    void insertingACardSelectsAndLoadsIt()
    {
        WindowBench bench;
        FakePcsc::AddReader(ReaderA);
        bench.Open();
        QVERIFY(QTest::qWaitFor([&] { return HintShown(bench, InsertCard); }, HangMs));
        bench.Insert(ReaderA, HolderImage());
        QVERIFY(bench.WaitLoaded(ReaderA));
        QCOMPARE(bench.EditText("leLastName"), QString("Tester"));
        QVERIFY(!bench.window->findChild<QInfoBox*>()->isVisibleTo(bench.window.get()));
    }

    // Dialogs of the window close when no reader is left.
    void dialogsCloseWhenTheLastReaderGoes()
    {
        WindowBench bench;
        FakePcsc::AddReader(ReaderA);
        bench.Insert(ReaderA, HolderImage());
        bench.Open();
        QVERIFY(bench.WaitLoaded(ReaderA));
        auto* box = new QMessageBox(QMessageBox::Question, "Open", "A dialog of the window",
                                    QMessageBox::Yes | QMessageBox::No, bench.window.get());
        box->open();
        QVERIFY(box->isVisible());
        FakePcsc::RemoveReader(ReaderA);
        QVERIFY(QTest::qWaitFor([&] { return HintShown(bench, ConnectReader); }, HangMs));
        QVERIFY(!box->isVisible());
    }

    // An edited identity field changes the card's record, which enables
    // "Personalize Card"; the load's own filling does not.
    void editingAnIdentityFieldEnablesPersonalizing()
    {
        WindowBench bench;
        FakePcsc::AddReader(ReaderA);
        bench.Insert(ReaderA, HolderImage());
        bench.Open();
        QVERIFY(bench.WaitLoaded(ReaderA));
        auto* personalize = bench.Find<QAction>("actionPersonalizeCard");
        QVERIFY(personalize->isVisible());
        QVERIFY(!personalize->isEnabled());

        bench.Find<QLineEdit>("leFirstName")->setText("Anna");
        QVERIFY(QTest::qWaitFor([&] { return personalize->isEnabled(); }, HangMs));
    }

    // While busy the window is disabled and refuses to close; the outcome of
    // a task shows in a box, and afterwards the usable commands are bold.
    void busyStateAndTaskOutcome()
    {
        WindowBench bench;
        FakePcsc::AddReader(ReaderA);
        bench.Insert(ReaderA, HolderImage());
        Holmbrook& window = bench.Open();
        QVERIFY(bench.WaitLoaded(ReaderA));

        QVERIFY(QMetaObject::invokeMethod(&window, "OnTaskStarting", Q_ARG(QString, "Working...")));
        QVERIFY(!window.isEnabled());
        auto* busy = window.findChild<QBusyIndicator*>();
        QVERIFY(busy->isBusy());
        QCOMPARE(busy->busyText(), QString("Working..."));
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());

        QVERIFY(QMetaObject::invokeMethod(&window, "OnTaskFinished", Q_ARG(bool, true),
                                          Q_ARG(QString, "<p>It failed.</p><p>Try again.</p>"), Q_ARG(QString, "")));
        QCOMPARE(bench.boxes.boxes.size(), std::size_t(1));
        QCOMPARE(bench.boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(bench.boxes.boxes[0].title, QString("Error"));
        QCOMPARE(bench.boxes.boxes[0].text, QString("<p>It failed.</p><p>Try again.</p>"));
        QVERIFY(window.isEnabled());
        QVERIFY(!busy->isBusy());
        for (QAction* action : bench.Menu("menuCard")->actions())
            if (!action->isSeparator())
                QCOMPARE(action->font().weight(), int(action->isEnabled() ? QFont::Bold : QFont::Normal));

        // No error and nothing to tell: no box.
        QVERIFY(QMetaObject::invokeMethod(&window, "OnTaskStarting", Q_ARG(QString, "Again...")));
        QVERIFY(QMetaObject::invokeMethod(&window, "OnTaskFinished", Q_ARG(bool, false), Q_ARG(QString, ""),
                                          Q_ARG(QString, "")));
        QCOMPARE(bench.boxes.boxes.size(), std::size_t(1));
        QVERIFY(QMetaObject::invokeMethod(&window, "OnTaskFinished", Q_ARG(bool, false), Q_ARG(QString, ""),
                                          Q_ARG(QString, "Done.")));
        QCOMPARE(bench.boxes.boxes.size(), std::size_t(2));
        QCOMPARE(bench.boxes.boxes[1].icon, QMessageBox::Information);
        QCOMPARE(bench.boxes.boxes[1].text, QString("Done."));
        QVERIFY(window.close());
    }

    void machineIdIsKeptAcrossStarts()
    {
        QSettings settings;
        settings.remove("mid");
        settings.sync();
        QString first;
        {
            WindowBench bench;
            first = bench.Open().MachineId();
        }
        QCOMPARE(first.size(), 38);
        QVERIFY(first.startsWith('{') && first.endsWith('}'));
        QVERIFY(!QUuid::fromString(first).isNull());
        WindowBench bench;
        QCOMPARE(bench.Open().MachineId(), first);
        QCOMPARE(QSettings().value("mid").toString(), first);
    }

    // A language switch retranslates the window and reloads the card.
    void languageSwitchReloadsTheCard()
    {
        WindowBench bench;
        FakePcsc::AddReader(ReaderA);
        bench.Insert(ReaderA, HolderImage());
        Holmbrook& window = bench.Open();
        QVERIFY(bench.WaitLoaded(ReaderA));
        QCOMPARE(bench.LabelText("lCardStatusIconText"), QString("Activated"));

        bench.Find<QAction>("actionCroatian")->trigger();
        BenchSettle();
        QCOMPARE(window.Language(), QString("hr"));
        QCOMPARE(bench.LabelText("lCardStatusIconText"), QString("Aktivirana"));
        QCOMPARE(bench.LabelText("lCardAtr"), QString::fromStdString(DovEidAtr));

        bench.Find<QAction>("actionEnglish")->trigger();
        BenchSettle();
        QCOMPARE(bench.LabelText("lCardStatusIconText"), QString("Activated"));
        QVERIFY(bench.boxes.boxes.empty());
    }

private:
    static void BenchSettle() { WindowBench::Settle(); }
};

QTEST_MAIN(WindowReadersTest)
#include "WindowReadersTest.moc"
