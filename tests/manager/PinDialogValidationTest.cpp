// The PIN dialog's modes and its live rule check against the PIN objects of
// the virtual card: for each mode, PIN rules and typed texts, the marks of
// the status and rule icons, the state of OK and the visible rule rows.
#include "tests/manager/ModalDriver.h"
#include "tests/manager/PinDialogCard.h"
#include "tests/manager/PinDialogInspect.h"

#include "manager/dialogs/QPinDialog.h"

#include "Terminal/Foundation/TerminalException.h"

#include <QFocusEvent>
#include <QPushButton>
#include <QtTest>

using namespace ManagerTesting;

namespace {

// Holds what the dialog showed while it was open, so Run can return it after the dialog has
// closed. Run fills every field inside the shown-callback, and ran is set only after the others; a
// false ran means the callback never executed and the other fields are still their defaults.
struct Seen {
    QString marks;
    QString rows;
    QString fields;
    QString title;
    bool ok = false;
    bool ran = false;
};

// Opens the dialog on a card with the image's rules, types the script, then
// closes it and returns what it showed.
Seen Run(const Vcard::CardImage& image, const QString& mode, const QString& script)
{
    // The card and the dialog are both locals of Run, so the card lives for the whole time the
    // dialog is open and reading its PIN objects.
    VirtualPinCard card(image);
    QPinDialog dialog;
    Seen seen;
    // The callback is registered before OpenMode opens the dialog, because the reads must happen
    // while the dialog is visible. It captures by reference, so what it writes into seen is what
    // Run returns.
    WhenShown([&] {
        Type(dialog, script);
        seen.marks = Marks(dialog);
        seen.rows = RuleRows(dialog);
        seen.fields = VisibleFields(dialog);
        seen.title = dialog.windowTitle();
        seen.ok = Child<QPushButton>(dialog, "bOk")->isEnabled();
        seen.ran = true;
        // Every value has already been copied into seen at this point, so closing the dialog loses
        // nothing. Closing it lets OpenMode and then Run return.
        dialog.reject();
    });
    // mode is a script such as "change 02", "unblock 02 05", "unlock" or "activate 0 0 1 -", as in
    // rules_data.
    OpenMode(dialog, card.card, mode);
    return seen;
}

// image is taken by value, so only the returned copy carries the new limits. For example,
// WithPin(image, 0x05, 9, 10) gives the PUK a range of 9 to 10 characters.
Vcard::CardImage WithPin(Vcard::CardImage image, std::uint8_t reference, std::uint8_t minimum, std::uint8_t maximum)
{
    auto& pin = image.pins.at(reference);
    pin.minLength = minimum;
    pin.maxLength = maximum;
    return image;
}

} // namespace

// Each *_data slot builds rows that QFETCH reads back in the slot of the same name. Every test
// builds its own VirtualPinCard and QPinDialog, so no dialog state carries over from one test to
// the next.
class PinDialogValidationTest : public QObject {
    Q_OBJECT

private slots:
    // The returned image is discarded. The call is made once, before the first test slot runs.
    void initTestCase() { Gen1Image(); }

    // The image's rules: PIN "02" 6 to 8 characters, PUK "05" exactly 10.
    void rules_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("marks");
        QTest::addColumn<QString>("rows");

        // This is the full rule list for the new-PIN group of PIN "02": minimum, maximum,
        // different from current, confirmation matches, and allowed characters.
        const QString all = "min max different confirmed coding";
        QTest::newRow("change: valid new PIN")
            << "change 02" << "current=234567;auth=765432;authConf=765432" << true
            << "current=Ok auth=Ok min=Ok max=Ok different=Ok confirmed=Ok coding=Ok" << all;
        // "76543" has 5 characters, one below the minimum of 6. Only min fails, but that alone
        // turns the auth status Nok and disables OK.
        QTest::newRow("change: new PIN too short")
            << "change 02" << "current=234567;auth=76543;authConf=76543" << false
            << "current=Ok auth=Nok min=Nok max=Ok different=Ok confirmed=Ok coding=Ok" << all;
        // "765432109" has 9 characters, one above the maximum of 8, so max fails while min stays
        // Ok.
        QTest::newRow("change: new PIN too long")
            << "change 02" << "current=234567;auth=765432109;authConf=765432109" << false
            << "current=Ok auth=Nok min=Ok max=Nok different=Ok confirmed=Ok coding=Ok" << all;
        QTest::newRow("change: new PIN equals current")
            << "change 02" << "current=234567;auth=234567;authConf=234567" << false
            << "current=Ok auth=Nok min=Ok max=Ok different=Nok confirmed=Ok coding=Ok" << all;
        // Upper and lower case count as different values for the different rule, so this row is
        // valid. The confirmation rule is stricter: the next case row fails on case alone.
        QTest::newRow("change: differs only in letter case")
            << "change 02" << "current=abcdef;auth=ABCDEF;authConf=ABCDEF" << true
            << "current=Ok auth=Ok min=Ok max=Ok different=Ok confirmed=Ok coding=Ok" << all;
        QTest::newRow("change: confirmation differs")
            << "change 02" << "current=234567;auth=765432;authConf=765431" << false
            << "current=Ok auth=Nok min=Ok max=Ok different=Ok confirmed=Nok coding=Ok" << all;
        QTest::newRow("change: confirmation differs in case")
            << "change 02" << "current=234567;auth=abcdef;authConf=abcdeF" << false
            << "current=Ok auth=Nok min=Ok max=Ok different=Ok confirmed=Nok coding=Ok" << all;
        // Here the confirmation is typed before the new PIN, so the two still match. The failure
        // comes only from the coding rule.
        QTest::newRow("change: hyphen")
            << "change 02" << "current=234567;authConf=7654-2;auth=7654-2" << false
            << "current=Ok auth=Nok min=Ok max=Ok different=Ok confirmed=Ok coding=Nok" << all;
        QTest::newRow("change: blank")
            << "change 02" << "current=234567;authConf=7654 2;auth=7654 2" << false
            << "current=Ok auth=Nok min=Ok max=Ok different=Ok confirmed=Ok coding=Nok" << all;
        QTest::newRow("change: accented letter")
            << "change 02" << QString::fromUtf8("current=234567;authConf=7654č2;auth=7654č2") << false
            << "current=Ok auth=Nok min=Ok max=Ok different=Ok confirmed=Ok coding=Nok" << all;
        // The second auth entry replaces the hyphenated value. The rules are checked again after
        // each edit, so the earlier coding failure does not persist.
        QTest::newRow("change: bad character deleted again")
            << "change 02" << "current=234567;authConf=765432;auth=7654-2;auth=765432" << true
            << "current=Ok auth=Ok min=Ok max=Ok different=Ok confirmed=Ok coding=Ok" << all;
        // The panel keeps the current field's rows while the length icons show
        // the new-PIN group, which a change of the current value re-checks last.
        QTest::newRow("change: current field checked alone")
            << "change 02" << "auth=765432;authConf=765432;current=2345" << false
            << "current=Nok auth=Ok min=Ok max=Ok coding=Ok" << "min max coding";
        // The new PIN was equal to the current one; changing the current one
        // makes the new-PIN group valid without touching it.
        QTest::newRow("change: current changed after new")
            << "change 02" << "current=765432;auth=765432;authConf=765432;current=234567" << true
            << "current=Ok auth=Ok min=Ok max=Ok coding=Ok" << "min max coding";
        // Only the current field is typed last, yet the new-PIN status turns Nok. Changing the
        // current value to 765432 makes the untouched new PIN equal to it.
        QTest::newRow("change: current changed to the new value")
            << "change 02" << "current=234567;auth=765432;authConf=765432;current=765432" << false
            << "current=Ok auth=Nok min=Ok max=Ok coding=Ok" << "min max coding";
        // A PUK of exactly 10 characters gets the "exact" row in place of min and max. Its length
        // result is reported under the min mark only, and no max mark appears.
        QTest::newRow("change PUK: exact length")
            << "change 05" << "current=1234567890;auth=0987654321;authConf=0987654321" << true
            << "current=Ok auth=Ok min=Ok different=Ok confirmed=Ok coding=Ok" << "exact different confirmed coding";
        QTest::newRow("change PUK: nine characters")
            << "change 05" << "current=1234567890;auth=098765432;authConf=098765432" << false
            << "current=Ok auth=Nok min=Nok different=Ok confirmed=Ok coding=Ok" << "exact different confirmed coding";
        // Eleven characters also fail under the min mark, because the PUK's single exact-length
        // rule covers both too short and too long.
        QTest::newRow("change PUK: eleven characters")
            << "change 05" << "current=1234567890;auth=09876543210;authConf=09876543210" << false
            << "current=Ok auth=Nok min=Nok different=Ok confirmed=Ok coding=Ok" << "exact different confirmed coding";
        // Card unlock shows one field. It has no confirmation and no different rule, so only min,
        // max and coding are listed.
        QTest::newRow("card unlock: one field, no confirmation")
            << "unlock" << "current=765432" << true << "current=Ok min=Ok max=Ok coding=Ok" << "min max coding";
        QTest::newRow("card unlock: too short")
            << "unlock" << "current=7654" << false << "current=Nok min=Nok max=Ok coding=Ok" << "min max coding";
        QTest::newRow("unblock: valid PUK and new PIN")
            << "unblock 02 05" << "current=1234567890;auth=765432;authConf=765432" << true
            << "current=Ok auth=Ok min=Ok max=Ok confirmed=Ok coding=Ok" << "min max confirmed coding";
        // The PUK is typed last, so the panel shows the PUK group's rows ("exact coding"). Five
        // characters make min Nok.
        QTest::newRow("unblock: PUK too short")
            << "unblock 02 05" << "auth=765432;authConf=765432;current=12345" << false
            << "current=Nok auth=Ok min=Nok coding=Ok" << "exact coding";
        QTest::newRow("activation: PUK group only")
            << "activate 0 0 1 -" << "current=234567;puk=0987654321;pukConf=0987654321" << true
            << "current=Ok puk=Ok min=Ok different=Ok confirmed=Ok coding=Ok" << "exact different confirmed coding";
        // A PUK equal to the initial PIN field fails different. Both the current mark and the puk
        // mark turn Nok.
        QTest::newRow("activation: new PUK equals initial PIN field")
            << "activate 0 0 1 -" << "current=0987654321;puk=0987654321;pukConf=0987654321" << false
            << "current=Nok puk=Nok min=Ok different=Nok confirmed=Ok coding=Ok" << "exact different confirmed coding";
        QTest::newRow("activation: every group")
            << "activate 1 1 1 -"
            << "current=234567;auth=765432;authConf=765432;sign=654321;signConf=654321;puk=0987654321;"
               "pukConf=0987654321"
            << true << "current=Ok auth=Ok sign=Ok puk=Ok min=Ok different=Ok confirmed=Ok coding=Ok"
            << "exact different confirmed coding";
        // The signature fields are typed last, so the panel shows that group's full list. "65" has
        // only two characters, so min is Nok.
        QTest::newRow("activation: signature group invalid")
            << "activate 1 1 1 -"
            << "current=234567;auth=765432;authConf=765432;puk=0987654321;pukConf=0987654321;sign=65;signConf=65"
            << false << "current=Ok auth=Ok sign=Nok puk=Ok min=Nok max=Ok different=Ok confirmed=Ok coding=Ok"
            << all;
        // The initial PIN comes in the mode itself, so no current value is typed and the current
        // mark is still Ok.
        QTest::newRow("activation with initial PIN: new PIN only")
            << "activate 1 0 0 234567" << "auth=765432;authConf=765432" << true
            << "current=Ok auth=Ok min=Ok max=Ok different=Ok confirmed=Ok coding=Ok" << all;
    }

    // All rows run against the unmodified Gen1Image. ran is checked first, so a dialog that never
    // showed fails there instead of on empty strings.
    void rules()
    {
        QFETCH(QString, mode);
        QFETCH(QString, script);
        QFETCH(bool, ok);
        QFETCH(QString, marks);
        QFETCH(QString, rows);
        const Seen seen = Run(Gen1Image(), mode, script);
        QVERIFY(seen.ran);
        QCOMPARE(seen.marks, marks);
        QCOMPARE(seen.rows, rows);
        QCOMPARE(seen.ok, ok);
    }

    void groups_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("currentLabel");
        QTest::addColumn<QString>("newLabel");

        // Each row gives the expected title, the visible fields in order, the current-field label
        // and the new-PIN label.
        QTest::newRow("change 01") << "change 01" << "Signature PIN Change" << "current auth authConf" << "Current PIN"
                                   << "New PIN";
        QTest::newRow("change 02") << "change 02" << "User PIN Change" << "current auth authConf" << "Current PIN"
                                   << "New PIN";
        QTest::newRow("change 03") << "change 03" << "Admin PIN Change" << "current auth authConf" << "Current PIN"
                                   << "New PIN";
        QTest::newRow("change 05") << "change 05" << "PUK Change" << "current auth authConf" << "Current PUK"
                                   << "New PUK";
        QTest::newRow("unblock 01") << "unblock 01 05" << "Signature PIN Unlock" << "current auth authConf" << "PUK"
                                    << "New PIN";
        QTest::newRow("unblock 02") << "unblock 02 05" << "Identification PIN Unlock" << "current auth authConf"
                                    << "PUK" << "New PIN";
        // The lAuthPin label text is compared even though only current is visible; the label keeps
        // its text while its field is hidden.
        QTest::newRow("card unlock") << "unlock" << "Card Unlock" << "current" << "New PIN"
                                     << "Authentication PIN";
        QTest::newRow("activation, PUK only") << "activate 0 0 1 -" << "Card Activation" << "current puk pukConf"
                                              << "Initial PIN" << "User PIN";
        QTest::newRow("activation, all") << "activate 1 1 1 -" << "Card Activation"
                                         << "current auth authConf sign signConf puk pukConf" << "Initial PIN"
                                         << "User PIN";
    }

    // Visibility is read inside the callback, because once the dialog is closed its children
    // report isVisible() as false. Title and label texts stay set after closing, so they are
    // compared afterwards.
    void groups()
    {
        QFETCH(QString, mode);
        QFETCH(QString, title);
        QFETCH(QString, fields);
        QFETCH(QString, currentLabel);
        QFETCH(QString, newLabel);
        VirtualPinCard card(Gen1Image());
        QPinDialog dialog;
        QString seenFields;
        bool adminHidden = false;
        bool authLine = false;
        WhenShown([&] {
            seenFields = VisibleFields(dialog);
            // The admin PIN field and its separator must be hidden in every listed mode.
            adminHidden = !Child<QWidget>(dialog, "leAdminPin")->isVisible()
                && !Child<QWidget>(dialog, "lAdminPinLine")->isVisible();
            authLine = Child<QWidget>(dialog, "lAuthPinLine")->isVisible();
            dialog.reject();
        });
        OpenMode(dialog, card.card, mode);
        QCOMPARE(dialog.windowTitle(), title);
        QCOMPARE(seenFields, fields);
        QVERIFY(adminHidden);
        QCOMPARE(Child<QLabel>(dialog, "lCurrentPin")->text(), currentLabel);
        QCOMPARE(Child<QLabel>(dialog, "lAuthPin")->text(), newLabel);
        // Activation keeps the new-PIN separator even when the group is hidden.
        if (mode.startsWith("activate"))
            QVERIFY(authLine);
        // Rejected confirms that the dialog was closed by the callback's reject.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Second-generation cards (and the eID, Tav and Sor families) call PIN "02"
    // the identification PIN.
    void identificationNaming()
    {
        VirtualPinCard card(Gen2Image());
        QPinDialog change;
        WhenShown([&] { change.reject(); });
        // This single-reference Exec opens a change of PIN "02", the same path the "change" mode
        // exercises.
        change.Exec(card.card, std::string("02"));
        QCOMPARE(change.windowTitle(), QString("Identification PIN Change"));

        QPinDialog activation;
        WhenShown([&] { activation.reject(); });
        // This is the activation overload: the first group flag is set and no initial PIN is
        // given, which makes lAuthPin the label to check.
        activation.Exec(card.card, true, false, false, std::string());
        QCOMPARE(Child<QLabel>(activation, "lAuthPin")->text(), QString("Identification PIN"));
    }

    // An unknown reference sets no title and connects nothing to OK.
    void unknownReference()
    {
        // PIN "04" is a copy of "02" with its ref changed, so the card holds a real PIN object the
        // dialog has no naming for.
        auto image = Gen1Image();
        image.pins[0x04] = image.pins.at(0x02);
        image.pins[0x04].ref = 0x04;
        VirtualPinCard card(image);
        QPinDialog dialog;
        bool stillOpen = false;
        WhenShown([&] {
            Type(dialog, "current=234567;auth=765432;authConf=765432");
            // Both conditions must hold: the dialog is still visible after the click, and the
            // handler log did not grow. Together they show OK sent nothing to the card and did not
            // close the dialog.
            const auto sentBefore = card.handler->log.size();
            Child<QPushButton>(dialog, "bOk")->click();
            stillOpen = dialog.isVisible() && card.handler->log.size() == sentBefore;
            dialog.reject();
        });
        dialog.Exec(card.card, std::string("04"));
        // "Form" is the title that remains when the reference sets none.
        QCOMPARE(dialog.windowTitle(), QString("Form"));
        QVERIFY(stillOpen);

        QPinDialog unblock;
        WhenShown([&] { unblock.reject(); });
        // "03" has a change title, as groups_data shows, but as an unblock target it gets none.
        unblock.Exec(card.card, std::string("03"), std::string("05"));
        QCOMPARE(unblock.windowTitle(), QString("Form"));
    }

    // A minimum of exactly 10 asks for that length; 9 and 11 show the
    // minimum and maximum rows.
    void exactLengthOnlyForTen_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("rowText");
        // Only a minimum of 10 switches to the exact row, even with a maximum of 12. Minimums of 9
        // and 11 get the min and max rows.
        QTest::newRow("10 to 10") << 10 << 10 << "exact different confirmed coding" << "Must contain exact 10 characters";
        QTest::newRow("10 to 12") << 10 << 12 << "exact different confirmed coding" << "Must contain exact 10 characters";
        QTest::newRow("9 to 10") << 9 << 10 << "min max different confirmed coding"
                                 << "Must contain at least 9 characters";
        QTest::newRow("11 to 12") << 11 << 12 << "min max different confirmed coding"
                                  << "Must contain at least 11 characters";
    }

    void exactLengthOnlyForTen()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(QString, rows);
        QFETCH(QString, rowText);
        const auto image = WithPin(Gen1Image(), 0x05, static_cast<std::uint8_t>(minimum),
                                   static_cast<std::uint8_t>(maximum));
        // Eleven characters: valid only where the maximum allows it and no
        // exact length is asked for.
        const Seen seen = Run(image, "change 05", "current=1234567890;auth=09876543210;authConf=09876543210");
        QCOMPARE(seen.rows, rows);
        VirtualPinCard card(image);
        QPinDialog dialog;
        QString shown;
        WhenShown([&] {
            Type(dialog, "current=1234567890;auth=0987654321");
            // The label checked depends on the row: lExact exists only when the minimum is 10,
            // otherwise lMinimum is read.
            shown = Child<QLabel>(dialog, minimum == 10 ? "lExact" : "lMinimum")->text();
            dialog.reject();
        });
        dialog.Exec(card.card, std::string("05"));
        QCOMPARE(shown, rowText);
    }

    // Before the first keystroke OK follows the groups: empty fields keep it off.
    void okOffWhileEmpty()
    {
        VirtualPinCard card(Gen1Image());
        QPinDialog dialog;
        // okEnabled starts as true, so a callback that never ran also fails the check.
        bool okEnabled = true;
        WhenShown([&] {
            okEnabled = Child<QPushButton>(dialog, "bOk")->isEnabled();
            dialog.reject();
        });
        dialog.Exec(card.card, std::string("02"));
        QVERIFY(!okEnabled);
    }

    // Moving the focus into a field selects its text and switches the rule
    // panel to that field's group.
    void focusSelectsAndSwitchesPanel()
    {
        VirtualPinCard card(Gen1Image());
        QPinDialog dialog;
        QString rowsAfterCurrent;
        QString rowsAfterNew;
        bool selected = false;
        WhenShown([&] {
            // current is typed last, so the panel starts on the current field's group.
            Type(dialog, "auth=765432;authConf=765432;current=234567");
            QLineEdit* next = Field(dialog, "auth");
            // deselect clears any earlier selection, so selectedText can only be non-empty if the
            // focus event selected the text.
            next->deselect();
            QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
            rowsAfterCurrent = RuleRows(dialog);
            // sendEvent delivers the event synchronously, so the selection and the panel switch
            // are visible on the next lines.
            QApplication::sendEvent(next, &focusIn);
            selected = next->selectedText() == QLatin1String("765432");
            rowsAfterNew = RuleRows(dialog);
            dialog.reject();
        });
        dialog.Exec(card.card, std::string("02"));
        // The current group has no different or confirmed rows. After focusing auth, the new-PIN
        // group adds both.
        QCOMPARE(rowsAfterCurrent, QString("min max coding"));
        QVERIFY(selected);
        QCOMPARE(rowsAfterNew, QString("min max different confirmed coding"));
    }

    // A PIN object that cannot be read before the dialog opens reaches the
    // caller; once open, a failed read only makes the group invalid.
    void unreadablePinObject()
    {
        VirtualPinCard card(Gen1Image());
        // The card is removed before Exec, so the first read of the PIN object fails before the
        // dialog is shown.
        card.handler->Remove();
        QPinDialog closed;
        bool shown = false;
        WhenShown([&] {
            shown = true;
            closed.reject();
        });
        try {
            closed.Exec(card.card, std::string("02"));
            // Reached only when Exec returns without throwing. QFAIL then ends the test.
            QFAIL("the removed card was not reported");
        } catch (const Terminal::TerminalException& e) {
            // The error code is compared exactly as the terminal layer reports it.
            QCOMPARE(e.Code(), -13);
        }
        // The callback never ran, so the exception was raised before the dialog became visible.
        QVERIFY(!shown);

        auto image = Gen1Image();
        VirtualPinCard live(image);
        QPinDialog open;
        QString marks;
        bool ok = true;
        WhenShown([&] {
            Type(open, "current=234567;auth=765432;authConf=765432");
            // After the cache is cleared and the card removed, the new value 765431 would
            // otherwise pass: it has six characters, differs from 234567, and is confirmed. It is
            // marked Nok and OK turns off, and no exception leaves Exec.
            live.card->GetCache().OnClear();
            live.handler->Remove();
            Type(open, "auth=765431;authConf=765431");
            marks = Mark(Child<QLabel>(open, "lAuthPinStatus"));
            ok = Child<QPushButton>(open, "bOk")->isEnabled();
            open.reject();
        });
        open.Exec(live.card, std::string("02"));
        QCOMPARE(marks, QString("Nok"));
        QVERIFY(!ok);
    }
};

// QTEST_MAIN creates the application and runs each slot. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(PinDialogValidationTest)
#include "PinDialogValidationTest.moc"
