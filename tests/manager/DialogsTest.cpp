// The applet-directory, personalisation-file and activation dialogs.
#include "tests/manager/ModalDriver.h"

#include "manager/dialogs/QActivationCodeDialog.h"
#include "manager/dialogs/QActivationInfoDialog.h"
#include "manager/dialogs/QInitDialog.h"
#include "manager/dialogs/QPersoDialog.h"

#include "Terminal/Foundation/TerminalException.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace ManagerTesting;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace {

// Looks a widget up by object name and throws when it is missing, so a renamed widget fails the
// test with its name rather than a null dereference.
template <typename T>
T* Child(const QWidget& dialog, const char* name)
{
    auto* child = dialog.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr)
        throw std::runtime_error(std::string("no widget ") + name);
    return child;
}

// Answers the next file or directory chooser: with `choice`, or cancels it
// when `choice` is empty.
void AnswerChooser(const QString& choice)
{
    // The zero-delay timer runs from the event loop that the chooser's own modal loop keeps
    // turning. If no visible chooser exists yet, the lambda queues itself again, and it keeps
    // doing so until one appears.
    QTimer::singleShot(0, qApp, [choice] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* chooser = qobject_cast<QFileDialog*>(widget);
            if (chooser == nullptr || !chooser->isVisible())
                continue;
            if (choice.isEmpty()) {
                chooser->reject();
            } else {
                chooser->selectFile(choice);
                // QFileDialog declares accept as protected, so the call goes through the public
                // QDialog declaration; virtual dispatch still runs QFileDialog's version.
                static_cast<QDialog*>(chooser)->accept();
            }
            return;
        }
        AnswerChooser(choice); // not open yet
    });
}

// Returns the file's full path, ready to pass to LoadDataFile.
QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return file.fileName();
}

// The cards appear in file order 30, 10, 20. Card 10 has no chip data, and card 20 lacks a card
// number and last name. "Zorić" checks that non-ASCII text survives as UTF-8.
const QByteArray ThreeCards = R"(<?xml version="1.0" encoding="UTF-8"?>
<Job Id="J">
  <Card Id="30"><ContactChipData><SerialNumber>01</SerialNumber><CardNumber>300</CardNumber>
    <FirstName>Zora</FirstName><LastName>Zorić</LastName></ContactChipData></Card>
  <Card Id="10"/>
  <Card Id="20"><ContactChipData><SerialNumber>02</SerialNumber><FirstName>Ivo</FirstName></ContactChipData></Card>
</Job>
)";

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    // The applet directory is preset, so OK is enabled without browsing. The field itself is
    // disabled and changes only through the chooser.
    void initDialogAcceptsThePreset()
    {
        QInitDialog dialog;
        QVERIFY(dialog.isModal());
        auto* field = Child<QLineEdit>(dialog, "leAppletDirectory");
        QVERIFY(!field->isEnabled()); // changed only through the chooser
        QVERIFY(Child<QPushButton>(dialog, "bOk")->isEnabled());
        // The click is handed over before exec because exec blocks until the dialog ends.
        WhenShown([&] { Child<QPushButton>(dialog, "bOk")->click(); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(dialog.GetAppletDirectory(),
                 QString("D:\\Ziruvorozo\\_Resources\\Personalization\\Resources\\Releases\\DOV_eID_Card_1.0_PRD_fixed"));
        QCOMPARE(dialog.windowTitle(), QString("Initialize Card"));
    }

    // Both Cancel and closing the window reject, and the same dialog can be run again after a
    // rejection.
    void initDialogCancel()
    {
        QInitDialog dialog;
        WhenShown([&] { Child<QPushButton>(dialog, "bCancel")->click(); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        WhenShown([&] { dialog.close(); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }

    // The chooser's answer must be queued before the click, since the click only returns once the
    // modal chooser has closed.
    void initDialogBrowse()
    {
        QTemporaryDir dir;
        QInitDialog dialog;
        const QString preset = dialog.GetAppletDirectory();
        AnswerChooser(QString());
        Child<QPushButton>(dialog, "bBrowseAppletDirectory")->click();
        QCOMPARE(dialog.GetAppletDirectory(), preset); // cancelled: unchanged

        AnswerChooser(dir.path());
        Child<QPushButton>(dialog, "bBrowseAppletDirectory")->click();
        // The paths are compared as QDir so that separator and spelling differences of the same
        // folder do not fail the test.
        QCOMPARE(QDir(dialog.GetAppletDirectory()), QDir(dir.path()));
        QVERIFY(Child<QPushButton>(dialog, "bOk")->isEnabled());
    }

    void persoDialogListsTheJobsCards()
    {
        QPersoDialog dialog;
        auto* table = Child<QTableWidget>(dialog, "table");
        auto* ok = Child<QPushButton>(dialog, "bOk");
        QVERIFY(!ok->isEnabled());
        // The sample job holds two cards. OK stays disabled after loading until a row becomes
        // current, and GetData then returns that row's card: row 1 gives Id "2".
        dialog.LoadDataFile(KESTRONA_SAMPLE_JOB);
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 0)->text(), QString("1"));
        QCOMPARE(table->item(0, 1)->text(), QString("100000001"));
        QCOMPARE(table->item(0, 2)->text(), QString("Ana"));
        QCOMPARE(table->item(0, 3)->text(), QString("Horvat"));
        QVERIFY(!ok->isEnabled()); // until a row is current
        table->setCurrentCell(1, 0);
        QVERIFY(ok->isEnabled());
        QCOMPARE(QString::fromStdString(dialog.GetData()->Id), QString("2"));
    }

    // Cards without chip data list only their Id; sorting keeps each row's card.
    void persoDialogSortedRowsKeepTheirCards()
    {
        QTemporaryDir dir;
        QPersoDialog dialog;
        auto* table = Child<QTableWidget>(dialog, "table");
        dialog.LoadDataFile(Write(dir, "three.xml", ThreeCards));
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->item(0, 0)->text(), QString("30")); // file order first
        // A cell with no value may have no item at all, so both a null item and empty text are
        // accepted.
        QVERIFY(table->item(1, 1) == nullptr || table->item(1, 1)->text().isEmpty());
        QCOMPARE(table->item(2, 2)->text(), QString("Ivo"));
        QVERIFY(table->item(2, 1) == nullptr || table->item(2, 1)->text().isEmpty());
        // After sorting by the Id column, each row's current-row selection must still yield the
        // card with that Id. The loop ends on row 2, which holds Id 30 after the sort.
        table->sortItems(0, Qt::AscendingOrder);
        for (int row = 0; row < 3; ++row) {
            table->setCurrentCell(row, 0);
            QCOMPARE(QString::fromStdString(dialog.GetData()->Id), table->item(row, 0)->text());
        }
        QCOMPARE(QString::fromUtf8(dialog.GetData()->ContactChipData->LastName->c_str()), QString("Zorić"));
    }

    void persoDialogReportsBadFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // An empty content means no file is written at all, so that row exercises a missing path.
        QTest::newRow("missing file") << QByteArray() << "Unable to open file. The file is used by another process.";
        QTest::newRow("not XML") << QByteArray("this is no job") << "Error while parsing XML file. Invalid XML file.";
        QTest::newRow("breaks the schema")
            << QByteArray("<Job Id=\"J\"><Card Id=\"1\"><Unknown/></Card></Job>")
            << "Error while parsing XML file. Invalid XML file.";
        QTest::newRow("no cards") << QByteArray("<Job Id=\"J\"></Job>") << "No cards defined in XML.";
    }

    void persoDialogReportsBadFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = content.isEmpty() ? dir.filePath("missing.xml") : Write(dir, "job.xml", content);
        QPersoDialog dialog;
        // A good file is loaded and a row selected first, so the test shows that a failed load
        // clears the earlier table, path and selection.
        dialog.LoadDataFile(KESTRONA_SAMPLE_JOB);
        Child<QTableWidget>(dialog, "table")->setCurrentCell(0, 0);
        MessageBoxCatcher catcher;
        dialog.LoadDataFile(path);
        QCOMPARE(catcher.boxes.size(), std::size_t(1));
        QCOMPARE(catcher.boxes[0].title, QString("Error"));
        // Each shown error text is the exception's message followed by " Error code [-1]".
        QCOMPARE(catcher.boxes[0].text, message + " Error code [-1]");
        QVERIFY(Child<QLineEdit>(dialog, "leDataFile")->text().isEmpty());
        QCOMPARE(Child<QTableWidget>(dialog, "table")->rowCount(), 0);
        QVERIFY(!Child<QPushButton>(dialog, "bOk")->isEnabled());
        // With no row left selected, GetData raises "No data selected." with code -1.
        try {
            dialog.GetData();
            QFAIL("no exception");
        } catch (const TerminalException& e) {
            QCOMPARE(QString::fromStdString(e.message), QString("No data selected."));
            QCOMPARE(e.Code(), -1);
        }
    }

    // A cancelled browse keeps the table, the current row and the path. Choosing the same file
    // again reloads it with its two rows.
    void persoDialogBrowseCancelKeepsTheTable()
    {
        QPersoDialog dialog;
        dialog.LoadDataFile(KESTRONA_SAMPLE_JOB);
        auto* table = Child<QTableWidget>(dialog, "table");
        table->setCurrentCell(1, 0);
        AnswerChooser(QString());
        Child<QPushButton>(dialog, "bBrowse")->click();
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->currentRow(), 1);
        QCOMPARE(Child<QLineEdit>(dialog, "leDataFile")->text(), QString(KESTRONA_SAMPLE_JOB));

        AnswerChooser(KESTRONA_SAMPLE_JOB);
        Child<QPushButton>(dialog, "bBrowse")->click();
        QCOMPARE(table->rowCount(), 2);
    }

    void activationInfo_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("receiverLine");
        // Only the row "email" gets the E-Mail text; "SMS" in capitals and "fax" both get the SMS
        // text. The receiver is appended as given, even when empty.
        const QString sms = "Your card has been configured for SMS activation";
        QTest::newRow("email") << "email" << "ana@example.org" << "Your card has been configured for E-Mail activation"
                               << "Activation code will be sent to ana@example.org";
        QTest::newRow("sms") << "sms" << "+385 91 000 0000" << sms << "Activation code will be sent to +385 91 000 0000";
        QTest::newRow("capitals") << "SMS" << "x" << sms << "Activation code will be sent to x";
        QTest::newRow("other") << "fax" << "" << sms << "Activation code will be sent to ";
    }

    void activationInfo()
    {
        QFETCH(QString, channel);
        QFETCH(QString, receiver);
        QFETCH(QString, info);
        QFETCH(QString, receiverLine);
        QActivationInfoDialog dialog;
        WhenShown([&] { Child<QPushButton>(dialog, "bSendCode")->click(); });
        dialog.Exec(channel, receiver);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(Child<QLabel>(dialog, "lInfoText")->text(), info);
        QCOMPARE(Child<QLabel>(dialog, "lInfoReceiverText")->text(), receiverLine);
        QCOMPARE(dialog.windowTitle(), QString("Activation info"));
    }

    void activationInfoClosed()
    {
        QActivationInfoDialog dialog;
        // Closing the window instead of sending the code leaves the dialog rejected.
        WhenShown([&] { dialog.close(); });
        dialog.Exec("sms", "x");
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void activationCode_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        // Only exactly six ASCII digits pass. An Arabic-Indic digit is refused even though it is a
        // digit in Unicode.
        QTest::newRow("six digits") << "123456" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("five digits") << "12345" << false;
        QTest::newRow("seven digits") << "1234567" << false;
        QTest::newRow("letter") << "12345a" << false;
        QTest::newRow("blank") << "123 56" << false;
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("12345٣") << false;
    }

    void activationCode()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QActivationCodeDialog dialog;
        // The flag starts opposite to the expectation, so a lambda that never ran would fail the
        // comparison.
        bool enabled = !valid;
        QString sentTo;
        QString expires;
        WhenShown([&] {
            Child<QLineEdit>(dialog, "leCode")->setText(typed);
            enabled = Child<QPushButton>(dialog, "bContinue")->isEnabled();
            sentTo = Child<QLabel>(dialog, "lSentTo")->text();
            expires = Child<QLabel>(dialog, "lExpiresAt")->text();
            if (enabled)
                Child<QPushButton>(dialog, "bContinue")->click();
            else
                dialog.reject();
        });
        dialog.Exec("ana@example.org", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
        QCOMPARE(enabled, valid);
        QCOMPARE(dialog.result(), int(valid ? QDialog::Accepted : QDialog::Rejected));
        // The code is kept only when Continue accepted the dialog; a rejection leaves it empty.
        QCOMPARE(dialog.code, valid ? typed : QString());
        QCOMPARE(sentTo, QString("Activation code sent to: ana@example.org"));
        // The expiry is shown as day.month.year followed by hours:minutes:seconds, each padded to
        // two digits.
        QCOMPARE(expires, QString("Activation code expires at: 05.03.2024 07:08:09"));
    }

    // Deleting a digit of a valid code disables Continue and empties the code.
    void activationCodeEditedBack()
    {
        QActivationCodeDialog dialog;
        // Starts true so that the check fails if the lambda never ran.
        bool enabledAfter = true;
        QString expires;
        WhenShown([&] {
            auto* field = Child<QLineEdit>(dialog, "leCode");
            field->setText("123456");
            field->setText("12345");
            enabledAfter = Child<QPushButton>(dialog, "bContinue")->isEnabled();
            expires = Child<QLabel>(dialog, "lExpiresAt")->text();
            dialog.close();
        });
        dialog.Exec("x", QDateTime());
        QVERIFY(!enabledAfter);
        QVERIFY(dialog.code.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // An invalid QDateTime leaves only the label's prefix.
        QCOMPARE(expires, QString("Activation code expires at: "));
    }
};

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
