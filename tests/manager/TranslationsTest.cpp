// The catalogues: with a Croatian system locale the window starts in
// Croatian, message boxes answer "Da" and "Ne", switching to English gives
// the source texts back; every text of the forms and of the code has a
// Croatian translation that keeps its placeholders and line breaks.
// Runs with LANG=hr_HR.
#include "tests/manager/ModalDriver.h"

#include "manager/Holmbrook.h"
#include "manager/dialogs/QPersoDialog.h"
#include "manager/widgets/QInfoBox.h"

#include "Terminal/Foundation/TerminalException.h"

#include <QDirIterator>
#include <QFile>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

using namespace ManagerTesting;

namespace {

// One message as the catalogue looks it up: the pair of context and source text that
// everyTextIsTranslated passes to QTranslator::translate and that everyDialogMessageIsSeen joins
// into one key.
struct Text {
    QString context;
    QString source;
};

// The translatable strings of a form: every <string> without notr="true",
// in the form's class as context.
QList<Text> FormTexts(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&file);
    QList<Text> texts;
    QString context;
    // The loop stops at the end of the document or at the first XML error, so a form that breaks
    // off midway yields only the strings read before the break.
    while (xml.readNext() != QXmlStreamReader::EndDocument && !xml.hasError()) {
        if (!xml.isStartElement())
            continue;
        // Only the first <class> element sets the context. A later <class> element matches neither
        // branch and is skipped, so every string of the form keeps the form's own class as
        // context.
        if (xml.name() == QLatin1String("class") && context.isEmpty()) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("string")) {
            // A string without a notr attribute gives an empty value, which is not "true", so it
            // counts as translatable.
            const bool translatable = xml.attributes().value("notr") != QLatin1String("true");
            const QString text = xml.readElementText();
            // Empty strings have nothing to translate and would only make lookups fail, so they
            // are left out.
            if (translatable && !text.isEmpty())
                texts.append({context, text});
        }
    }
    return texts;
}

// The literals the code passes to tr() and marks with QT_TR_NOOP (context:
// the file's class), and those it passes to QCoreApplication::translate or
// marks with QT_TRANSLATE_NOOP (context as written): what the catalogue tool
// finds. Adjacent literals join.
QList<Text> CodeTexts(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QString code = QString::fromUtf8(file.readAll());
    // The context is taken from the file name, e.g. HolmbrookCards.cpp gives HolmbrookCards, which
    // the next line turns into Holmbrook; a file named CardOperations.cpp becomes Card.
    QString fileClass = QFileInfo(path).baseName();
    // The main window's code is spread over files named after it: Holmbrook*.cpp.
    fileClass.replace(QRegularExpression("^Holmbrook\\w+$"), QStringLiteral("Holmbrook"));
    fileClass.remove(QRegularExpression("Operations$"));
    // Captures one or more quoted literals separated only by whitespace, escapes included, so
    // tr("a" "b") yields both pieces; a call whose first argument is not a literal is not
    // collected.
    const QString literals = R"re(((?:"(?:[^"\\]|\\.)*"\s*)+))re";
    // The word boundary stops names that merely end in tr, such as attr(, from matching, while
    // QObject::tr( still does.
    const QRegularExpression tr(R"re(\b(?:tr|QT_TR_NOOP)\(\s*)re" + literals);
    // Capture 1 is the context literal, which must be word characters only; capture 2 holds the
    // message literals.
    const QRegularExpression translate(R"re((?:translate|QT_TRANSLATE_NOOP)\(\s*"(\w+)",\s*)re" + literals);
    const QRegularExpression piece(R"re("((?:[^"\\]|\\.)*)")re");
    const auto join = [&piece](const QString& group) {
        QString text;
        auto pieces = piece.globalMatch(group);
        while (pieces.hasNext())
            text += pieces.next().captured(1);
        // Only \n and \" are undone, e.g. the written "Line\n" becomes a real line break as the
        // catalogue holds it; any other escape stays as written and would then find no message.
        return text.replace("\\n", "\n").replace("\\\"", "\"");
    };
    QList<Text> texts;
    auto trs = tr.globalMatch(code);
    while (trs.hasNext())
        texts.append({fileClass, join(trs.next().captured(1))});
    auto translates = translate.globalMatch(code);
    while (translates.hasNext()) {
        const auto match = translates.next();
        texts.append({match.captured(1), join(match.captured(2))});
    }
    return texts;
}

// The action texts in the menu bar's order, so a reordered or renamed menu fails the comparison.
QStringList Titles(const QList<QAction*>& actions)
{
    QStringList titles;
    for (QAction* action : actions)
        titles << action->text();
    return titles;
}

} // namespace

class TranslationsTest : public QObject {
    Q_OBJECT

private slots:
    void windowStartsInCroatian()
    {
        Holmbrook window;
        const auto* ui = &window;
        QCOMPARE(window.Language(), QString("hr"));
        QVERIFY(ui->findChild<QAction*>("actionCroatian")->isChecked());
        QCOMPARE(Titles(ui->findChild<QMenuBar*>("menu")->actions()),
                 QStringList({"Aplikacija", QString::fromUtf8("Čitač"), "Kartica", "Certifikati"}));
        auto* tabs = ui->findChild<QTabWidget*>("tabRoot");
        QCOMPARE(tabs->tabText(0), QString::fromUtf8("Korisnički podaci"));
        QCOMPARE(tabs->tabText(1), QString("Certifikati"));
        QCOMPARE(tabs->tabText(2), QString("Pinovi"));
        QCOMPARE(ui->findChild<QAction*>("actionImport")->text(), QString("Uvoz"));
        QCOMPARE(ui->findChild<QAction*>("actionInitializeCard")->text(), QString("Incijaliziraj karticu"));
        QCOMPARE(ui->findChild<QAction*>("actionExit")->text(), QString("Izlaz"));
        // Under Croatian, lIssuer's placeholder text comes out as a blank while lCardAtr keeps
        // "TextLabel"; switchingBackToEnglish shows lIssuer as "TextLabel" again.
        QCOMPARE(ui->findChild<QLabel*>("lIssuer")->text(), QString(" "));
        QCOMPARE(ui->findChild<QLabel*>("lCardAtr")->text(), QString("TextLabel"));
        QCOMPARE(ui->findChild<QGroupBox*>("groupBoxBasic")->title(), QString("Osnovni podaci"));
        QCOMPARE(window.windowTitle(), QString("Kestrona Client"));
        // The window's own texts: the hint shown without a reader.
        QCOMPARE(window.findChild<QInfoBox*>()->text(),
                 QString::fromUtf8("Molimo priključite čitač pametnih kartica na računalo"));
    }

    void messageBoxButtons()
    {
        Holmbrook window;
        // The catcher answers No to every box and records each box's title, text and buttons in
        // order, so index 0 is the question below and index 1 the Confirm box.
        MessageBoxCatcher catcher(QMessageBox::No);
        QCOMPARE(QMessageBox::question(nullptr, "?", "?"), QMessageBox::No);
        // The standard buttons of QMessageBox::question carry mnemonics ("&Da"), while the Confirm
        // box checked at index 1 shows "Da" and "Ne" without them.
        QCOMPARE(catcher.boxes.at(0).buttons, QStringList({"&Da", "&Ne"}));

        bool confirmed = true;
        // invokeMethod reaches Confirm by name through the meta-object system, so Confirm must
        // stay invokable with exactly these argument types and a bool result, or the call returns
        // false.
        QVERIFY(QMetaObject::invokeMethod(&window, "Confirm", Q_RETURN_ARG(bool, confirmed),
                                          Q_ARG(QString, "Potvrda"), Q_ARG(QString, "Sigurno?")));
        // confirmed starts true, so false here proves Confirm returned the catcher's No.
        QVERIFY(!confirmed);
        QCOMPARE(catcher.boxes.at(1).buttons, QStringList({"Da", "Ne"}));
        QCOMPARE(catcher.boxes.at(1).title, QString("Potvrda"));
    }

    void switchingBackToEnglish()
    {
        Holmbrook window;
        // The texts are compared right after trigger(), so the language switch and the
        // retranslation must finish inside the triggered slot.
        window.findChild<QAction*>("actionEnglish")->trigger();
        QCOMPARE(window.Language(), QString("en"));
        QVERIFY(!window.findChild<QAction*>("actionCroatian")->isChecked());
        // The two trailing spaces belong to the source text as written in the form.
        QCOMPARE(window.findChild<QAction*>("actionImport")->text(), QString("Import  "));
        QCOMPARE(window.findChild<QLabel*>("lIssuer")->text(), QString("TextLabel"));
        QCOMPARE(window.findChild<QTabWidget*>("tabRoot")->tabText(2), QString("Pins"));
        MessageBoxCatcher catcher(QMessageBox::Yes);
        QMessageBox::question(nullptr, "?", "?");
        QCOMPARE(catcher.boxes.at(0).buttons, QStringList({"&Yes", "&No"}));

        // The same language again still reloads.
        window.findChild<QAction*>("actionCroatian")->trigger();
        // The second trigger hits a window already in Croatian; the next check shows it is still
        // Croatian afterwards.
        window.findChild<QAction*>("actionCroatian")->trigger();
        QCOMPARE(window.findChild<QAction*>("actionImport")->text(), QString("Uvoz"));
        // A text without a message stays English.
        QCOMPARE(QCoreApplication::translate("Holmbrook", "A message the catalogue does not hold"),
                 QString("A message the catalogue does not hold"));
    }

    // The personalisation-file dialog's messages speak the user's language.
    void persoDialogMessagesInCroatian_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no such file
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << QByteArray()
                                      << QString::fromUtf8("Datoteku nije moguće otvoriti. Datoteku koristi drugi proces.");
        QTest::newRow("not a job") << QByteArray("<Job Id=\"J\"><Card Id=\"1\"><Unknown/></Card></Job>")
                                   << QString::fromUtf8("Greška pri obradi XML datoteke. Neispravna XML datoteka.");
        QTest::newRow("no cards") << QByteArray("<Job Id=\"J\"></Job>")
                                  << QString::fromUtf8("XML ne sadrži nijednu karticu.");
    }

    void persoDialogMessagesInCroatian()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        Holmbrook window;
        QCOMPARE(window.Language(), QString("hr"));
        QTemporaryDir dir;
        const QString path = dir.filePath("job.xml");
        // An empty row writes no file, so LoadDataFile meets a path that does not exist.
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        auto* dialog = window.findChild<QPersoDialog*>();
        QVERIFY(dialog != nullptr);
        MessageBoxCatcher catcher;
        dialog->LoadDataFile(path);
        QCOMPARE(catcher.boxes.size(), std::size_t(1));
        QCOMPARE(catcher.boxes[0].title, QString::fromUtf8("Greška"));
        // The catcher runs with its default answer. Each failed load shows one box whose
        // translated text is followed by " Error code [-1]", which is not translated.
        QCOMPARE(catcher.boxes[0].text, message + " Error code [-1]");
        try {
            // After a load fails, GetData has nothing to return and throws, with a message that is
            // also in Croatian.
            dialog->GetData();
            QFAIL("no exception");
        } catch (const Dov::Ziruvorozo::Terminal::TerminalException& e) {
            QCOMPARE(QString::fromUtf8(e.message.c_str()), QString("Nisu odabrani podaci."));
        }
    }

    void englishCatalogueIsEmpty()
    {
        QTranslator english;
        // English texts are the sources themselves, so the English catalogue must load from the
        // resources yet hold no messages.
        QVERIFY(english.load("holmbrook_en.qm", ":/Holmbrook/"));
        QVERIFY(english.isEmpty());
    }

    // Every text of the forms and of the code has a Croatian message.
    void everyTextIsTranslated()
    {
        QTranslator croatian;
        QVERIFY(croatian.load("holmbrook_hr.qm", ":/Holmbrook/"));
        QList<Text> texts;
        QDirIterator forms(KESTRONA_MANAGER_SOURCE "/forms", {"*.ui"});
        while (forms.hasNext())
            texts += FormTexts(forms.next());
        QDirIterator code(KESTRONA_MANAGER_SOURCE, {"*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        int codeTexts = 0;
        while (code.hasNext()) {
            const auto found = CodeTexts(code.next());
            codeTexts += found.size();
            texts += found;
        }
        // These lower bounds keep the check meaningful: if the expressions or the source path
        // found nothing, the loop below would pass without checking a single text.
        QVERIFY(codeTexts > 40);
        QVERIFY(texts.size() > 200);
        for (const Text& text : texts) {
            // An empty result means the catalogue has no message for that context and source.
            const QString translated =
                croatian.translate(text.context.toUtf8().constData(), text.source.toUtf8().constData());
            QVERIFY2(!translated.isEmpty(), qPrintable(text.context + ": " + text.source));
        }
    }

    // Every message the Croatian catalogue holds for a dialog of the program
    // is one its code uses where the catalogue tool can see it: a text the
    // tool cannot see drops out of the catalogue at its next update and
    // reaches the user untranslated.
    void everyDialogMessageIsSeen()
    {
        // Each key is the context and the source joined by a newline, the same key built from the
        // catalogue's entries below.
        QSet<QString> used;
        QDirIterator forms(KESTRONA_MANAGER_SOURCE "/forms", {"*.ui"});
        while (forms.hasNext())
            for (const Text& text : FormTexts(forms.next()))
                used.insert(text.context + '\n' + text.source);
        QDirIterator code(KESTRONA_MANAGER_SOURCE, {"*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (code.hasNext())
            for (const Text& text : CodeTexts(code.next()))
                used.insert(text.context + '\n' + text.source);

        QFile file(KESTRONA_MANAGER_SOURCE "/translations/holmbrook_hr.ts");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString context;
        QStringList unused;
        while (xml.readNext() != QXmlStreamReader::EndDocument && !xml.hasError()) {
            if (!xml.isStartElement())
                continue;
            // A context's <name> comes before its messages, so each <source> is checked against
            // the context read last.
            if (xml.name() == QLatin1String("name"))
                context = xml.readElementText();
            else if (xml.name() == QLatin1String("source") && context.startsWith('Q')
                     && context.endsWith(QLatin1String("Dialog"))) {
                const QString source = xml.readElementText();
                if (!used.contains(context + '\n' + source))
                    unused << context + ": " + source;
            }
        }
        QVERIFY(!xml.hasError());
        // Guards the scan itself: a dialog text known to be used must be among those found.
        QVERIFY(used.contains("QPinDialog\nCard Activation"));
        QVERIFY2(unused.isEmpty(), qPrintable(unused.join("\n")));
    }

    // Placeholders and line breaks of a source text stay in its translation.
    void translationsKeepPlaceholders()
    {
        QFile file(KESTRONA_MANAGER_SOURCE "/translations/holmbrook_hr.ts");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString source;
        int messages = 0;
        while (xml.readNext() != QXmlStreamReader::EndDocument && !xml.hasError()) {
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                // An unfinished, vanished or obsolete message carries a type attribute, and each
                // of those fails here.
                QVERIFY2(xml.attributes().value("type").isEmpty(), qPrintable(source)); // none unfinished
                const QString translation = xml.readElementText();
                ++messages;
                QVERIFY2(!translation.isEmpty(), qPrintable(source));
                // readElementText decodes entities, so an &amp; in the file counts here as one
                // '&', a mnemonic marker.
                QCOMPARE(translation.count("%1"), source.count("%1"));
                QCOMPARE(translation.count('\n'), source.count('\n'));
                QCOMPARE(translation.count('&'), source.count('&'));
            }
        }
        QVERIFY(!xml.hasError());
        // A lower bound on the messages read, so a file that parses only in part does not pass
        // unnoticed.
        QVERIFY(messages >= 282);
    }
};

// QTEST_MAIN makes the application and runs the private slots in order, each _data slot feeding
// the rows of its test; the .moc include is needed because the Q_OBJECT class is declared in this
// .cpp.
QTEST_MAIN(TranslationsTest)
#include "TranslationsTest.moc"
