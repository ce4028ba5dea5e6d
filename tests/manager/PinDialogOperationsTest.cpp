// The PIN dialog's card operations against the virtual card in process:
// change, unblocking with the PUK, card unlock and activation, with the
// operation's commands counted apart from the secure channel that carries
// them, the messages shown and no transaction or channel left open on any
// path.
#include "tests/manager/ModalDriver.h"
#include "tests/manager/PinDialogCard.h"
#include "tests/manager/PinDialogInspect.h"

#include "manager/dialogs/QPinDialog.h"

#include "Terminal/Apdu/FileCommands.h"

#include <QPushButton>
#include <QtTest>

using namespace ManagerTesting;

namespace {

const QString Hint = "Please try the action again.\nIf the error persist please contact your System Administrator.";

QString ErrorText(const QString& headline, const QString& detail)
{
    return "<p>" + headline + "</p><p>" + detail + "</p>";
}

// What one press of OK did.
struct Outcome {
    std::vector<MessageBoxCatcher::Box> boxes;
    std::string instructions; // of the operation's own commands that OK sent
    int openings = 0;         // secure channels opened for them
    bool allProtected = true; // each of them sent through a channel
    bool openAfter = false;   // the dialog still open afterwards
    bool enabledAfter = false;
    int result = -1;
};

// Opens the dialog in `mode`, types `script`, presses OK once and answers
// the boxes; a dialog still open after that is cancelled.
Outcome PressOk(VirtualPinCard& card, const QString& mode, const QString& script)
{
    QPinDialog dialog;
    Outcome outcome;
    MessageBoxCatcher catcher;
    WhenShown([&] {
        Type(dialog, script);
        card.handler->Clear();
        Child<QPushButton>(dialog, "bOk")->click();
        const Traffic sent = card.Sent();
        outcome.instructions = sent.operation;
        outcome.openings = sent.openings;
        outcome.allProtected = sent.allProtected;
        outcome.openAfter = dialog.isVisible();
        outcome.enabledAfter = dialog.isEnabled();
        if (dialog.isVisible())
            dialog.reject();
    });
    OpenMode(dialog, card.card, mode);
    outcome.boxes = catcher.boxes;
    outcome.result = dialog.result();
    return outcome;
}

// The operation went through one secure channel of its own: opened once,
// everything sent under it.
bool OneChannel(const Outcome& outcome)
{
    return outcome.openings == 1 && outcome.allProtected;
}

// The card is released: no transaction and no secure channel left.
bool Released(const VirtualPinCard& card)
{
    return card.handler->TransactionDepth() == 0
        && card.card->GetSecureChannelType() == Terminal::SecureChannelType::None;
}

// Presents a value to the card directly (outside the dialog).
bool Accepts(VirtualPinCard& card, std::uint8_t reference, const std::string& value)
{
    Terminal::ApduCommand verify = Terminal::MakeApdu(0x00, 0x20, 0x00, reference);
    verify.data.assign(value.begin(), value.end());
    return card.handler->Vcard::VirtualCardHandler::Send(verify).sw == 0x9000;
}

Vcard::CardImage WithTries(Vcard::CardImage image, std::uint8_t reference, std::uint8_t remaining)
{
    image.pins.at(reference).remainingTries = remaining;
    return image;
}

Vcard::CardImage WithStatus(Vcard::CardImage image, std::uint8_t status)
{
    image.appletStatus = status;
    return image;
}

} // namespace

class PinDialogOperationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Gen1Image(); }

    void changePin()
    {
        VirtualPinCard card(Gen1Image());
        const auto outcome = PressOk(card, "change 02", "current=234567;auth=765432;authConf=765432");
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QCOMPARE(outcome.instructions, std::string("20 24")); // VERIFY, CHANGE REFERENCE DATA
        QVERIFY(OneChannel(outcome));
        QCOMPARE(outcome.boxes.size(), std::size_t(1));
        QCOMPARE(outcome.boxes[0].icon, QMessageBox::Information);
        QCOMPARE(outcome.boxes[0].title, QString("Information"));
        QCOMPARE(outcome.boxes[0].text, QString("The PIN has been changed successfully."));
        QVERIFY(Released(card));
        QVERIFY(Accepts(card, 0x02, "765432"));
    }

    void changePuk()
    {
        VirtualPinCard card(Gen1Image());
        const auto outcome = PressOk(card, "change 05", "current=1234567890;auth=0987654321;authConf=0987654321");
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QCOMPARE(outcome.boxes.at(0).text, QString("The PUK has been changed successfully."));
        QVERIFY(Accepts(card, 0x05, "0987654321"));
    }

    // A wrong current value: the card's tries left in the message; with tries
    // left the dialog stays open and usable, with none it closes as accepted.
    void wrongCurrentValue_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("reference");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("triesBefore");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("staysOpen");

        QTest::newRow("PIN, 2 left") << "change 01" << 0x01 << "current=999999;auth=765432;authConf=765432" << 3
                                     << ErrorText("Change of PIN failed.",
                                                  "The current PIN value is not correct.\nRemaining 2 tries.")
                                     << true;
        QTest::newRow("PIN, none left") << "change 01" << 0x01 << "current=999999;auth=765432;authConf=765432" << 1
                                        << ErrorText("Change of PIN failed.",
                                                     "The current PIN value is not correct.\nRemaining 0 tries.")
                                        << false;
        QTest::newRow("PUK, 5 left") << "change 05" << 0x05 << "current=9999999999;auth=0987654321;authConf=0987654321"
                                     << 6
                                     << ErrorText("Change of PUK failed.",
                                                  "The current PUK value is not correct.\nRemaining 5 tries.")
                                     << true;
    }

    void wrongCurrentValue()
    {
        QFETCH(QString, mode);
        QFETCH(int, reference);
        QFETCH(QString, script);
        QFETCH(int, triesBefore);
        QFETCH(QString, text);
        QFETCH(bool, staysOpen);
        VirtualPinCard card(WithTries(Gen1Image(), static_cast<std::uint8_t>(reference),
                                      static_cast<std::uint8_t>(triesBefore)));
        const auto outcome = PressOk(card, mode, script);
        QCOMPARE(outcome.boxes.size(), std::size_t(1));
        QCOMPARE(outcome.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(outcome.boxes[0].title, QString("Error"));
        QCOMPARE(outcome.boxes[0].text, text);
        QCOMPARE(outcome.instructions, std::string("20")); // refused before the change
        QVERIFY(OneChannel(outcome));
        QCOMPARE(outcome.openAfter, staysOpen);
        if (staysOpen)
            QVERIFY(outcome.enabledAfter);
        QCOMPARE(outcome.result, int(staysOpen ? QDialog::Rejected : QDialog::Accepted));
        QVERIFY(Released(card));
    }

    void unblockPin()
    {
        VirtualPinCard card(WithTries(Gen1Image(), 0x02, 0));
        const auto outcome = PressOk(card, "unblock 02 05", "current=1234567890;auth=765432;authConf=765432");
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QCOMPARE(outcome.instructions, std::string("20 2C")); // VERIFY PUK, RESET RETRY COUNTER
        QVERIFY(OneChannel(outcome));
        QCOMPARE(outcome.boxes.at(0).text, QString("The PIN has been unlocked successfully."));
        QVERIFY(Released(card));
        QCOMPARE(int(card.CardPin(0x02).remainingTries), int(card.CardPin(0x02).maxTries));
        QVERIFY(Accepts(card, 0x02, "765432"));
    }

    void unblockWithWrongPuk()
    {
        VirtualPinCard card(WithTries(Gen1Image(), 0x02, 0));
        const auto outcome = PressOk(card, "unblock 02 05", "current=9999999999;auth=765432;authConf=765432");
        QCOMPARE(outcome.boxes.at(0).text,
                 ErrorText("PIN unlock failed.", "The PUK value is not correct.\nRemaining 5 tries."));
        QCOMPARE(outcome.instructions, std::string("20")); // the PIN is not reset
        QVERIFY(OneChannel(outcome));
        QVERIFY(outcome.openAfter);
        QCOMPARE(int(card.CardPin(0x02).remainingTries), 0);
        QVERIFY(Released(card));
    }

    // Card unlock: the status goes back to "Not Activated" and PIN "02" gets
    // the typed value.
    void unlockCard_data()
    {
        QTest::addColumn<int>("statusBefore");
        QTest::addColumn<QString>("instructions");
        // status read, status set, PIN written, status read back
        QTest::newRow("locked card") << 5 << QString("81 80 DB 81");
        // already "Not Activated": no status is written before the PIN
        QTest::newRow("status already 3") << 3 << QString("81 DB 81");
    }

    void unlockCard()
    {
        QFETCH(int, statusBefore);
        QFETCH(QString, instructions);
        VirtualPinCard card(WithStatus(Gen1Image(), static_cast<std::uint8_t>(statusBefore)));
        const auto& service = card.UseRemoteService();
        const auto outcome = PressOk(card, "unlock", "current=765432");
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QCOMPARE(outcome.instructions, instructions.toStdString());
        // The channel is negotiated through the service: one exchange per token.
        QVERIFY(OneChannel(outcome));
        QCOMPARE(service.ConnectionCount(), std::size_t(2));
        QCOMPARE(outcome.boxes.at(0).text, QString("The card has been successfully unlocked."));
        QCOMPARE(int(card.virtualCard->Snapshot().appletStatus), 3);
        QVERIFY(Accepts(card, 0x02, "765432"));
        QVERIFY(Released(card));
        // The value written does not stay in the cached PIN object.
        const auto cached = card.card->Get<Terminal::Pin>("02", Terminal::ReadBehaviour::ReadFromCache);
        QVERIFY(!cached || !cached->GetValue());
    }

    // A card that goes away during the unlock: the standard hint.
    void unlockCardRemoved()
    {
        VirtualPinCard card(WithStatus(Gen1Image(), 5));
        card.UseRemoteService();
        QPinDialog dialog;
        MessageBoxCatcher catcher;
        WhenShown([&] {
            Type(dialog, "current=765432");
            card.handler->Remove();
            Child<QPushButton>(dialog, "bOk")->click();
            dialog.reject();
        });
        dialog.Exec(card.card);
        QCOMPARE(catcher.boxes.at(0).text, ErrorText("Card unlock failed.", Hint));
        QVERIFY(Released(card));
    }

    void activation()
    {
        VirtualPinCard card(WithStatus(Gen1Image(), 3));
        const auto outcome = PressOk(card, "activate 1 1 1 234567",
                                     "auth=765432;authConf=765432;sign=654321;signConf=654321;"
                                     "puk=0987654321;pukConf=0987654321");
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QVERIFY(outcome.boxes.empty()); // the caller reports the activation
        // VERIFY and CHANGE of "02", VERIFY of the new value, two resets, status
        QCOMPARE(outcome.instructions, std::string("20 24 20 2C 2C 80"));
        QVERIFY(OneChannel(outcome));
        QCOMPARE(int(card.virtualCard->Snapshot().appletStatus), 4);
        QVERIFY(Accepts(card, 0x02, "765432"));
        QVERIFY(Accepts(card, 0x01, "654321"));
        QVERIFY(Accepts(card, 0x05, "0987654321"));
        QVERIFY(Released(card));
    }

    // Hidden groups get blanks of their maximum length; a card without those
    // PINs is still activated.
    void activationWithHiddenGroups()
    {
        VirtualPinCard card(WithStatus(Gen1Image(), 3));
        const auto outcome = PressOk(card, "activate 1 0 0 -", "current=234567;auth=765432;authConf=765432");
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QVERIFY(Accepts(card, 0x01, std::string(8, ' ')));
        QVERIFY(Accepts(card, 0x05, std::string(10, ' ')));
        QCOMPARE(int(card.virtualCard->Snapshot().appletStatus), 4);

        auto bare = WithStatus(Gen1Image(), 3);
        bare.pins.erase(0x01);
        bare.pins.erase(0x05);
        VirtualPinCard refusing(bare);
        const auto second = PressOk(refusing, "activate 1 0 0 -", "current=234567;auth=765432;authConf=765432");
        QCOMPARE(second.result, int(QDialog::Accepted));
        QCOMPARE(int(refusing.virtualCard->Snapshot().appletStatus), 4);
        QVERIFY(Released(refusing));
    }

    void activationWithWrongInitialPin()
    {
        VirtualPinCard card(WithTries(WithStatus(Gen1Image(), 3), 0x02, 3));
        const auto outcome = PressOk(card, "activate 1 0 0 -", "current=999999;auth=765432;authConf=765432");
        QCOMPARE(outcome.boxes.at(0).text,
                 ErrorText("Card activation failed.", "The initial PIN value is not correct.\nRemaining 2 tries."));
        QVERIFY(outcome.openAfter);
        QCOMPARE(int(card.virtualCard->Snapshot().appletStatus), 3);
        QVERIFY(Released(card));
    }

    // The initial PIN used up: every PIN marked for it (attribute 2: "03" and
    // "05" on the image) is presented wrongly until blocked, then the dialog
    // is rejected.
    void activationLockOut()
    {
        auto image = WithTries(WithStatus(Gen1Image(), 3), 0x02, 1);
        for (std::uint8_t reference : {0x03, 0x05}) {
            // No length rule, so a wrong value of any length costs a try.
            image.pins.at(reference).minLength = 0;
            image.pins.at(reference).maxLength = 0;
        }
        VirtualPinCard card(image);
        const auto outcome = PressOk(card, "activate 1 0 0 -", "current=999999;auth=765432;authConf=765432");
        QCOMPARE(outcome.boxes.at(0).text,
                 ErrorText("Card activation failed.", "The initial PIN value is not correct.\nYou have reached "
                                                      "maximum tries limit. The card will be locked."));
        QCOMPARE(outcome.result, int(QDialog::Rejected));
        QVERIFY(!outcome.openAfter);
        const auto snapshot = card.virtualCard->Snapshot();
        QCOMPARE(int(snapshot.pins.at(0x03).remainingTries), 0);
        QCOMPARE(int(snapshot.pins.at(0x05).remainingTries), 0);
        QCOMPARE(int(snapshot.pins.at(0x01).remainingTries), int(snapshot.pins.at(0x01).maxTries));
        // The failed VERIFY; then "01" is read (GET DATA twice) and skipped,
        // "02" comes from the cache and is skipped, "03" (3 tries) is read and
        // presented 4 times, "05" (6 tries) is read and presented 7 times.
        QCOMPARE(outcome.instructions, std::string("20 CB CB CB CB 20 20 20 20 CB CB 20 20 20 20 20 20 20"));
        // The activation's channel and the lock-out's own.
        QCOMPARE(outcome.openings, 2);
        QVERIFY(outcome.allProtected);
        QVERIFY(Released(card));
    }

    // A card that goes away: the standard hint, nothing left open.
    void removedCard()
    {
        VirtualPinCard card(Gen1Image());
        QPinDialog dialog;
        MessageBoxCatcher catcher;
        bool openAfter = false;
        WhenShown([&] {
            Type(dialog, "current=234567;auth=765432;authConf=765432");
            card.handler->Remove();
            Child<QPushButton>(dialog, "bOk")->click();
            openAfter = dialog.isVisible() && dialog.isEnabled();
            dialog.reject();
        });
        dialog.Exec(card.card, std::string("02"));
        QCOMPARE(catcher.boxes.at(0).text, ErrorText("Change of PIN failed.", Hint));
        QVERIFY(openAfter);
        QVERIFY(Released(card));
    }
};

QTEST_MAIN(PinDialogOperationsTest)
#include "PinDialogOperationsTest.moc"
