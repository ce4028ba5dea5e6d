// The PIN and lock commands of the main window on a loaded virtual card:
// PIN and PUK changes and unblocking through the PIN dialog, locking the
// card in a background task and unlocking it, each with its busy text, its
// message box, the card's PINs and status afterwards, the refreshed status
// panel, and the card released on every path.
#include "tests/manager/RemoteServiceBench.h"
#include "tests/manager/WindowBench.h"

#include "manager/dialogs/QPinDialog.h"

#include <QPushButton>
#include <QSignalSpy>

using namespace ManagerTesting;

namespace {

const QString Hint = "Please try the action again.\nIf the error persist please contact your System Administrator.";

QString ErrorText(const QString& headline, const QString& detail)
{
    return "<p>" + headline + "</p><p>" + detail + "</p>";
}

std::string Text(const Vcard::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// One command run from the Card menu on a card loaded alone in the first reader.
struct Run {
    WindowBench bench;
    std::shared_ptr<Vcard::VirtualCard> card;
    std::unique_ptr<QSignalSpy> busy;

    bool Load(const Vcard::CardImage& image)
    {
        FakePcsc::AddReader(ReaderA);
        card = bench.Insert(ReaderA, image);
        Holmbrook& window = bench.Open();
        const bool loaded = bench.WaitLoaded(ReaderA);
        busy = std::make_unique<QSignalSpy>(&window, &Holmbrook::TaskStarting);
        bench.boxes.boxes.clear();
        return loaded;
    }

    // Triggers `action`; in the PIN dialog that opens, `script` is typed and
    // OK pressed (an empty script cancels); a dialog still open afterwards
    // (a refused value) is cancelled.
    void Trigger(const QString& action, const QString& script)
    {
        WhenShown([this, script] {
            auto* dialog = bench.window->findChild<QPinDialog*>();
            if (dialog == nullptr)
                return;
            if (!script.isEmpty()) {
                for (const QString& step : script.split(';')) {
                    const auto equals = step.indexOf('=');
                    static const QMap<QString, QString> fields = {
                        {"current", "leCurrentPin"}, {"auth", "leAuthPin"}, {"authConf", "leAuthPinConf"}};
                    dialog->findChild<QLineEdit*>(fields.value(step.left(equals)))->setText(step.mid(equals + 1));
                }
                dialog->findChild<QPushButton*>("bOk")->click();
            }
            if (dialog->isVisible())
                dialog->reject();
        });
        bench.Find<QAction>(action)->trigger();
        WindowBench::Settle();
    }

    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const auto& box : bench.boxes.boxes)
            texts << box.text;
        return texts;
    }

    QStringList BusyTexts() const
    {
        QStringList texts;
        for (const auto& call : *busy)
            texts << call.at(0).toString();
        return texts;
    }

    // No transaction held, the window out of its busy state.
    bool Released() const { return FakePcsc::TransactionHolder(ReaderA) == 0 && bench.window->isEnabled(); }
};

Vcard::CardImage Activated()
{
    Vcard::CardImage image = HolderImage();
    image.appletStatus = 4;
    return image;
}

} // namespace

class WindowPinsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        NameTestApplication();
        RemoteServiceBench::Get();
        HolderImage();
    }

    void init() { RemoteServiceBench::Get().Fresh(); }

    // Change and unblocking through the dialog: the busy text, the dialog's
    // own message, the PIN on the card, and the status panel refreshed from
    // the card (the unblocked PIN's command gives way to its change).
    void pinCommands_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("blocked"); // reference of a PIN blocked beforehand
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("busyText");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<int>("reference");
        QTest::addColumn<QString>("valueAfter");
        QTest::addColumn<int>("triesAfter");
        QTest::addColumn<QString>("enabledAfter"); // a command that must be enabled afterwards

        QTest::newRow("identification PIN changed")
            << "actionChangeIdentPin" << "" << "current=234567;auth=765432;authConf=765432" << "Changing PIN..."
            << "The PIN has been changed successfully." << 0x02 << "765432" << 6 << "actionChangeIdentPin";
        QTest::newRow("signature PIN changed")
            << "actionChangeSignPin" << "" << "current=123456;auth=654321;authConf=654321" << "Changing PIN..."
            << "The PIN has been changed successfully." << 0x01 << "654321" << 6 << "actionChangeSignPin";
        QTest::newRow("PUK changed")
            << "actionChangePuk" << "" << "current=1234567890;auth=0987654321;authConf=0987654321"
            << "Changing PUK..." << "The PUK has been changed successfully." << 0x05 << "0987654321" << 6
            << "actionChangePuk";
        QTest::newRow("identification PIN unblocked")
            << "actionUnlockIdentPin" << "02" << "current=1234567890;auth=765432;authConf=765432"
            << "Unlocking PIN..." << "The PIN has been unlocked successfully." << 0x02 << "765432" << 6
            << "actionChangeIdentPin";
        QTest::newRow("signature PIN unblocked")
            << "actionUnlockSignPin" << "01" << "current=1234567890;auth=765432;authConf=765432"
            << "Unlocking PIN..." << "The PIN has been unlocked successfully." << 0x01 << "765432" << 6
            << "actionChangeSignPin";
        QTest::newRow("wrong current PIN: the dialog's message, tries counted")
            << "actionChangeIdentPin" << "" << "current=999999;auth=765432;authConf=765432" << "Changing PIN..."
            << ErrorText("Change of PIN failed.", "The current PIN value is not correct.\nRemaining 5 tries.")
            << 0x02 << "234567" << 5 << "actionChangeIdentPin";
        QTest::newRow("wrong PUK: the PIN stays blocked")
            << "actionUnlockIdentPin" << "02" << "current=0000000000;auth=765432;authConf=765432"
            << "Unlocking PIN..."
            << ErrorText("PIN unlock failed.", "The PUK value is not correct.\nRemaining 5 tries.") << 0x02
            << "234567" << 0 << "actionUnlockIdentPin";
        QTest::newRow("cancelled: nothing shown, nothing changed")
            << "actionChangePuk" << "" << "" << "Changing PUK..." << "" << 0x05 << "1234567890" << 6
            << "actionChangePuk";
    }

    void pinCommands()
    {
        QFETCH(QString, action);
        QFETCH(QString, blocked);
        QFETCH(QString, script);
        QFETCH(QString, busyText);
        QFETCH(QString, boxText);
        QFETCH(int, reference);
        QFETCH(QString, valueAfter);
        QFETCH(int, triesAfter);
        QFETCH(QString, enabledAfter);

        Vcard::CardImage image = Activated();
        if (!blocked.isEmpty())
            image.pins.at(std::uint8_t(blocked.toInt(nullptr, 16))).remainingTries = 0;
        Run run;
        QVERIFY(run.Load(image));
        QVERIFY(run.bench.EnabledCommands().contains(action));

        run.Trigger(action, script);

        QCOMPARE(run.BusyTexts(), QStringList{busyText});
        QCOMPARE(run.BoxTexts(), boxText.isEmpty() ? QStringList() : QStringList{boxText});
        const auto pin = run.card->Snapshot().pins.at(std::uint8_t(reference));
        QCOMPARE(QString::fromStdString(Text(pin.value)), valueAfter);
        QCOMPARE(int(pin.remainingTries), triesAfter);
        QVERIFY(run.bench.EnabledCommands().contains(enabledAfter));
        QVERIFY(run.Released());
        QCOMPARE(run.bench.LabelText("lCardStatusIconText"), QString("Activated"));
    }

    // The lock blocks the PINs marked as locking the card (here "03" and
    // "05", without a length rule so that the over-long empty value costs a
    // try), once more than they have tries; the card moves to Locked.
    void lockCard()
    {
        Vcard::CardImage image = Activated();
        for (std::uint8_t reference : {0x03, 0x05}) {
            image.pins.at(reference).minLength = 0;
            image.pins.at(reference).maxLength = 0;
        }
        Run run;
        QVERIFY(run.Load(image));
        run.bench.boxes.AnswerWith(QMessageBox::Yes);
        run.bench.Find<QAction>("actionLockCard")->trigger();
        WindowBench::Settle();

        QCOMPARE(run.BusyTexts(), QStringList{"Locking card..."});
        QCOMPARE(run.BoxTexts(), QStringList({"Are you sure you want to lock the card?",
                                              "The card has been successfully locked."}));
        const auto snapshot = run.card->Snapshot();
        QCOMPARE(int(snapshot.appletStatus), 5);
        QCOMPARE(int(snapshot.pins.at(0x03).remainingTries), 0);
        QCOMPARE(int(snapshot.pins.at(0x05).remainingTries), 0);
        QCOMPARE(int(snapshot.pins.at(0x01).remainingTries), 6);
        QCOMPARE(int(snapshot.pins.at(0x02).remainingTries), 6);
        QCOMPARE(run.bench.LabelText("lCardStatusIconText"), QString("Locked"));
        QCOMPARE(run.bench.EnabledCommands(), QStringList({"actionInitializeCard", "actionUnlockCard"}));
        // The commands that can be used now stand out, and only those.
        QCOMPARE(run.bench.BoldNotFollowingEnabled(), QStringList());
        QVERIFY(run.Released());
    }

    // Every failure of the lock shows one message; the card is released.
    void lockFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("statusAfter");
        QTest::newRow("PINs that do not block: the card stays activated") << "length rule" << 4;
        QTest::newRow("remote service unreachable") << "no service" << 4;
        QTest::newRow("no PIN locks the card") << "no locking PIN" << 4;
    }

    void lockFailures()
    {
        QFETCH(QString, failure);
        QFETCH(int, statusAfter);
        Vcard::CardImage image = Activated();
        for (std::uint8_t reference : {0x03, 0x05}) {
            if (failure != "length rule") {
                image.pins.at(reference).minLength = 0;
                image.pins.at(reference).maxLength = 0;
            }
            if (failure == "no locking PIN")
                image.pins.at(reference).proprietary[2] = 1;
        }
        if (failure == "no service")
            RemoteServiceBench::Get().Stop();
        Run run;
        QVERIFY(run.Load(image));
        run.bench.boxes.AnswerWith(QMessageBox::Yes);
        run.bench.Find<QAction>("actionLockCard")->trigger();
        WindowBench::Settle();

        QCOMPARE(run.BoxTexts(), QStringList({"Are you sure you want to lock the card?",
                                              ErrorText("Card lock failed.", Hint)}));
        QCOMPARE(int(run.card->Snapshot().appletStatus), statusAfter);
        QVERIFY(run.Released());
    }

    // Answering No starts nothing.
    void lockRefused()
    {
        Run run;
        QVERIFY(run.Load(Activated()));
        run.bench.boxes.AnswerWith(QMessageBox::No);
        const auto sentBefore = FakePcsc::Sent().size();
        run.bench.Find<QAction>("actionLockCard")->trigger();
        WindowBench::Settle();
        QCOMPARE(run.BoxTexts(), QStringList{"Are you sure you want to lock the card?"});
        QVERIFY(run.BusyTexts().isEmpty());
        QCOMPARE(FakePcsc::Sent().size(), sentBefore);
        QCOMPARE(int(run.card->Snapshot().appletStatus), 4);
    }

    // A locked card unlocked through the dialog over the remote service's
    // channel: a new identification PIN and "Not Activated"; without the
    // service the dialog says so and the card stays locked.
    void unlockCard_data()
    {
        QTest::addColumn<bool>("serviceUp");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<int>("statusAfter");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("identificationPin");
        QTest::newRow("unlocked") << true << "The card has been successfully unlocked." << 3 << "Not Activated"
                                  << "765432";
        QTest::newRow("remote service unreachable")
            << false << ErrorText("Card unlock failed.", Hint) << 5 << "Locked" << "234567";
    }

    void unlockCard()
    {
        QFETCH(bool, serviceUp);
        QFETCH(QString, boxText);
        QFETCH(int, statusAfter);
        QFETCH(QString, statusText);
        QFETCH(QString, identificationPin);
        Vcard::CardImage image = HolderImage();
        image.appletStatus = 5;
        Run run;
        QVERIFY(run.Load(image));
        if (!serviceUp)
            RemoteServiceBench::Get().Stop();
        run.Trigger("actionUnlockCard", "current=765432");

        QCOMPARE(run.BusyTexts(), QStringList{"Unlocking card..."});
        QCOMPARE(run.BoxTexts(), QStringList{boxText});
        const auto snapshot = run.card->Snapshot();
        QCOMPARE(int(snapshot.appletStatus), statusAfter);
        QCOMPARE(QString::fromStdString(Text(snapshot.pins.at(0x02).value)), identificationPin);
        QCOMPARE(run.bench.LabelText("lCardStatusIconText"), statusText);
        QVERIFY(run.Released());
    }
};

QTEST_MAIN(WindowPinsTest)
#include "WindowPinsTest.moc"
