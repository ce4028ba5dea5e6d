// The main-window form: its menus, tabs and initial states, its texts after a
// retranslation, and the widget names the card view composes at run time.
#include "ui_Holmbrook.h"
#include "ui_PinDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QMainWindow>
#include <QSpinBox>
#include <QTranslator>
#include <QtTest>

namespace {

// Translates every text into "[source]", to see which texts a form retranslates.
class Bracketing : public QTranslator {
public:
    // A translator with nothing loaded reports itself empty to Qt; this one loads no file, so it
    // claims to hold texts.
    bool isEmpty() const override { return false; }
    // Ignores the context, the disambiguation and the count, and wraps every source text: "Card"
    // becomes "[Card]". A text that still lacks brackets afterwards was not passed through
    // translate by retranslateUi.
    QString translate(const char*, const char* source, const char*, int) const override
    {
        return QStringLiteral("[%1]").arg(QString::fromUtf8(source));
    }
};

// Counts the descendants of root, at any depth, whose object name equals name and that are of type
// T. If one QGroupBox and one QLabel are both named "gbAuthPin", CountNamed<QGroupBox> gives 1;
// with no match it gives 0.
template <typename T>
int CountNamed(const QObject& root, const QString& name)
{
    int count = 0;
    for (QObject* child : root.findChildren<QObject*>(name))
        count += qobject_cast<T*>(child) != nullptr ? 1 : 0;
    return count;
}

} // namespace

class FormsTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the form exactly as setupUi leaves it, before any code of the window changes a
    // widget.
    void initialState()
    {
        QMainWindow window;
        Ui_HolmbrookClass ui;
        ui.setupUi(&window);
        QCOMPARE(window.objectName(), QString("HolmbrookClass"));
        QCOMPARE(window.windowTitle(), QString("Kestrona Client"));
        QCOMPARE(window.size(), QSize(1024, 768));
        QVERIFY(ui.menuReader->actions().isEmpty());
        // The card toolbar frame starts with no child widgets at all.
        QVERIFY(ui.frameCardToolbar->findChildren<QWidget*>().isEmpty());
        QCOMPARE(ui.tabRoot->currentWidget(), ui.tabUserData);
        QCOMPARE(ui.tabRoot->tabPosition(), QTabWidget::South);
        // On the three data pages nothing can be edited at first. Check boxes, combo boxes and
        // buttons are disabled, spin boxes are both disabled and read-only, and line edits are
        // read-only. The failing widget's object name is the failure message.
        for (QWidget* tab : {ui.tabUserData, ui.tabCertificates, ui.tabPins}) {
            for (auto* box : tab->findChildren<QCheckBox*>())
                QVERIFY2(!box->isEnabled(), qPrintable(box->objectName()));
            for (auto* box : tab->findChildren<QSpinBox*>())
                QVERIFY2(!box->isEnabled() && box->isReadOnly(), qPrintable(box->objectName()));
            for (auto* box : tab->findChildren<QComboBox*>())
                QVERIFY2(!box->isEnabled(), qPrintable(box->objectName()));
            for (auto* button : tab->findChildren<QPushButton*>())
                QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));
            for (auto* edit : tab->findChildren<QLineEdit*>())
                QVERIFY2(edit->isReadOnly(), qPrintable(edit->objectName()));
        }
        QCOMPARE(ui.cbAuthPinCoding->count(), 2);
        QCOMPARE(ui.cbAuthPinCoding->currentText(), QString("Alphanumeric (ASCII)"));
        // The two trailing spaces are part of the expected text, so trimming them fails this
        // comparison.
        QCOMPARE(ui.actionImport->text(), QString("Import  "));
        QVERIFY(ui.actionEnglish->isCheckable() && ui.actionCroatian->isCheckable());
        QCOMPARE(ui.lIssuer->text(), QString("TextLabel"));
        QCOMPARE(ui.lProfileName->font().pointSize(), 12);
        QVERIFY(ui.lAuthCertValidTo->font().bold());
        QVERIFY(!ui.lAuthCertType->font().bold());
    }

    // Menu bar entries are compared by their shown text. The Card and Application menus are
    // compared by object name, with each separator written as "-", so both order and grouping are
    // fixed.
    void menus()
    {
        QMainWindow window;
        Ui_HolmbrookClass ui;
        ui.setupUi(&window);
        QStringList titles;
        for (QAction* action : ui.menu->actions())
            titles << action->text();
        QCOMPARE(titles, QStringList({"Application", "Reader", "Card", "Certificates"}));
        QStringList card;
        for (QAction* action : ui.menuCard->actions())
            card << (action->isSeparator() ? QString("-") : action->objectName());
        QCOMPARE(card, QStringList({"actionInitializeCard", "actionImportData", "actionPersonalizeCard", "-",
                                    "actionActivateCard", "-", "actionChangePin", "actionChangeIdentPin",
                                    "actionUnlockIdentPin", "actionChangeSignPin", "actionUnlockSignPin",
                                    "actionChangeAdminPin", "actionChangePuk", "actionLockCard", "-",
                                    "actionUnlockCard"}));
        QStringList application;
        for (QAction* action : ui.menuApplication->actions())
            application << (action->isSeparator() ? QString("-") : action->objectName());
        QCOMPARE(application,
                 QStringList({"actionEnglish", "actionCroatian", "-", "actionAppInfo", "actionExit"}));
        QCOMPARE(ui.actionLockCard->statusTip(), QString("Lock Card"));
        QCOMPARE(ui.actionChangePin->toolTip(), QString("Change PIN"));
        QVERIFY(!ui.actionLockCard->icon().isNull());
        // Created, but in no menu.
        QVERIFY(ui.actionInstallApplet->associatedObjects().isEmpty());
        QVERIFY(ui.actionImport->associatedObjects().isEmpty());
    }

    // Every translatable text goes through the translator again; the window
    // title does not. Tabs are renamed by their page, wherever they stand.
    void retranslation()
    {
        QMainWindow window;
        Ui_HolmbrookClass ui;
        ui.setupUi(&window);
        // With tab 0 moved to index 2, a text set by tab index instead of by page would land on
        // another page, and the comparisons below, which find each page with indexOf, would fail.
        ui.tabRoot->tabBar()->moveTab(0, 2);
        Bracketing bracketing;
        // The translator is installed only around retranslateUi and removed before any comparison.
        // No other test in the same run sees bracketed texts.
        QCoreApplication::installTranslator(&bracketing);
        ui.retranslateUi(&window);
        QCoreApplication::removeTranslator(&bracketing);
        // The title keeps the text setupUi gave it, without brackets.
        QCOMPARE(window.windowTitle(), QString("Kestrona Client"));
        QCOMPARE(ui.tabRoot->tabText(ui.tabRoot->indexOf(ui.tabUserData)), QString("[User Data]"));
        QCOMPARE(ui.tabRoot->tabText(ui.tabRoot->indexOf(ui.tabPins)), QString("[Pins]"));
        QCOMPARE(ui.cbPukCoding->itemText(1), QString("[Numeric]"));
        QCOMPARE(ui.menuCard->title(), QString("[Card]"));
        QCOMPARE(ui.gbAddCert->title(), QString("[Additional Certificate]"));
        QCOMPARE(ui.lIssuingState->text(), QString("[TextLabel]"));
        QCOMPARE(ui.lAddCertValidTo->text(), QString("[TextLabel]"));
        QCOMPARE(ui.lCardAtr->text(), QString("TextLabel")); // placeholders set once
        QCOMPARE(ui.actionUnlockCard->statusTip(), QString("[Unlock Card]"));
    }

    // setupUi keeps an object name the window already has. The name "HolmbrookClass" that
    // initialState expects is used only when the window had none.
    void keepsItsOwnName()
    {
        QMainWindow window;
        window.setObjectName("MainWindow");
        Ui_HolmbrookClass ui;
        ui.setupUi(&window);
        QCOMPARE(window.objectName(), QString("MainWindow"));
    }

    // The names the card view composes resolve to exactly one widget each.
    void composedNames()
    {
        QMainWindow window;
        Ui_HolmbrookClass ui;
        ui.setupUi(&window);
        for (const char* pin : {"AuthPin", "SignPin", "AdminPin", "Puk"}) {
            const QString p = QString::fromLatin1(pin);
            // The prefix and the pin name join into one object name: "gb" + "AuthPin" gives
            // "gbAuthPin". A count of exactly 1 rules out a missing name, a duplicate and a widget
            // of another type under that name.
            QCOMPARE(CountNamed<QGroupBox>(window, "gb" + p), 1);
            for (const char* field : {"MinLength", "MaxLength", "MaxTries", "RemTries"})
                QCOMPARE(CountNamed<QSpinBox>(window, "sb" + p + field), 1);
        }
        for (const char* cert : {"AuthCert", "SignCert", "AddCert"}) {
            const QString x = QString::fromLatin1(cert);
            QCOMPARE(CountNamed<QGroupBox>(window, "gb" + x), 1);
            for (const char* button : {"Preview", "Browse", "Delete"})
                QCOMPARE(CountNamed<QPushButton>(window, "b" + x + button), 1);
            for (const char* box : {"Enabled", "Qualified"})
                QCOMPARE(CountNamed<QCheckBox>(window, "cb" + x + box), 1);
            // For example, "l" + "SignCert" + "ValidToWarning" gives "lSignCertValidToWarning".
            for (const char* label : {"CertificateStatusIcon", "CertificateStatus", "PrivateKeyStatusIcon",
                                      "PrivateKeyStatus", "ValidTo", "ValidToWarning", "Type"})
                QCOMPARE(CountNamed<QLabel>(window, "l" + x + label), 1);
        }
        QCOMPARE(ui.lSignCertTypeTitle_3->text(), QString("Type"));
        QCOMPARE(ui.label_20Title->text(), QString("Minimum Length"));
    }

    // The form icons and pictures come from the compiled-in collection.
    void picturesLoad()
    {
        QMainWindow window;
        Ui_HolmbrookClass ui;
        ui.setupUi(&window);
        QVERIFY(!ui.lProfileImage->pixmap().isNull());
        QCOMPARE(ui.lPicture->pixmap().size(), QSize(32, 32));
        QCOMPARE(ui.lAuthCertCertificateStatusIcon->pixmap().size(), QSize(16, 16));
        QVERIFY(!window.windowIcon().isNull());
        // Paths starting with ":/" are read from the resources compiled into the program. A
        // missing file gives a null pixmap, whose size of QSize() fails the comparison.
        QCOMPARE(QPixmap(":/Holmbrook/Images/kestrona64.png").size(), QSize(63, 63));
        QCOMPARE(QPixmap(":/Holmbrook/Images/EU_flag.png").size(), QSize(427, 111));
        QCOMPARE(QImage(":/Holmbrook/Holmbrook.ico").size(), QSize(64, 64));
        QCOMPARE(QImage(":/Holmbrook/HolmbrookKestrona.ico").size(), QSize(63, 63));
        const QImage letter(":/Holmbrook/ResourceFiles/Kestrona_ResetPinTemplate.png");
        QCOMPARE(letter.size(), QSize(1654, 2339));
        QCOMPARE(letter.format(), QImage::Format_Indexed8);
        // dotsPerMeterX times 0.0254 metres per inch gives dots per inch: about 7874 dots per
        // metre rounds to 200.
        QCOMPARE(qRound(letter.dotsPerMeterX() * 0.0254), 200);
        QFile font(":/Holmbrook/ResourceFiles/MesloLGL-Regular.ttf");
        QVERIFY(font.open(QIODevice::ReadOnly));
        // Checks only that the font file opens and is not trivially small; its glyphs are not
        // inspected.
        QVERIFY(font.size() > 10000);
        // Each of the twenty names is put into the pattern, so "Lock" loads
        // ":/Holmbrook/Images/Lock_16.png". Every one must be 16 by 16.
        for (const char* name : {"Key", "Keys", "Help", "Edit", "Refresh", "Configuration", "SecurityHigh",
                                 "SecurityLow", "Card", "CardNok", "Ok", "Nok", "Warning", "Lock", "Unlock",
                                 "Password", "Save", "Import", "Delete", "Zoom"})
            QCOMPARE(QPixmap(QString(":/Holmbrook/Images/%1_16.png").arg(name)).size(), QSize(16, 16));
    }

    // The pin dialog form is set up on a plain QWidget, so the title is the form's own default
    // text.
    void pinDialogForm()
    {
        QWidget dialog;
        Ui_PinDialog ui;
        ui.setupUi(&dialog);
        QCOMPARE(dialog.windowTitle(), QString("Form"));
        QCOMPARE(ui.leCurrentPin->echoMode(), QLineEdit::Password);
        QVERIFY(ui.bOk->isDefault());
        // The minimum-length row floats over the first row of the panel.
        QVERIFY(ui.gridLayout_3->indexOf(ui.lMinimum) < 0);
        QCOMPARE(ui.lMinimum->geometry(), QRect(10, 20, 271, 16));
        int row = 0, column = 0, rows = 0, columns = 0;
        // getItemPosition fills the row, the column and the spans: lPukStatus must sit at row 14,
        // column 2, spanning 2 rows and 1 column.
        ui.gridLayout_2->getItemPosition(ui.gridLayout_2->indexOf(ui.lPukStatus), &row, &column, &rows, &columns);
        QCOMPARE(QList<int>({row, column, rows, columns}), QList<int>({14, 2, 2, 1}));
        QWidget* next = ui.leCurrentPin;
        QStringList order;
        // Walks ten stops of the focus chain onward from leCurrentPin. Widgets with Qt::NoFocus,
        // such as labels, are skipped, so the list holds only widgets that can take keyboard
        // focus, in tab order.
        for (int i = 0; i < 10; ++i) {
            next = next->nextInFocusChain();
            while (next->focusPolicy() == Qt::NoFocus)
                next = next->nextInFocusChain();
            order << next->objectName();
        }
        QCOMPARE(order, QStringList({"leAuthPin", "leAuthPinConf", "leSignPin", "leSignPinConf", "leAdminPin",
                                     "leAdminPinConf", "lePuk", "lePukConf", "bCancel", "bOk"}));
    }
};

// QTEST_MAIN creates the application object and runs each private slot of FormsTest as a separate
// test.
QTEST_MAIN(FormsTest)
#include "FormsTest.moc"
