// Data import and personalisation in the main window: one job card's
// holder data and picture shown in the form from a job file written here,
// the personalisation command enabled by it, and a personalisation that
// finds nothing to do reported as a failure with the card unchanged.
#include "tests/manager/WindowBench.h"

#include "manager/dialogs/QPersoDialog.h"

#include <QTableWidget>
#include <QTemporaryDir>

#include <fstream>

using namespace ManagerTesting;

namespace {

const QString Hint = "Please try the action again.\nIf the error persist please contact your System Administrator.";

// Two job cards: the first with chip data and a 2560-byte picture field
// (a PNG followed by padding), the second without chip data.
std::string JobFile(const Vcard::Bytes& picture)
{
    std::string hex;
    for (std::uint8_t byte : picture) {
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job Id=\"J\">\n  <Card Id=\"1\">\n    <ContactChipData>\n"
           "      <SerialNumber>0A1B2C3D4E5F6071</SerialNumber>\n      <CardNumber>100000001</CardNumber>\n      <FirstName>Marija</FirstName>\n"
           "      <LastName>Kovačić</LastName>\n      <BirthDate>1985-03-15</BirthDate>\n"
           "      <BirthPlace>Zagreb</BirthPlace>\n      <Gender>F</Gender>\n      <Residence>Ilica 1</Residence>\n"
           "      <Oib>12345678903</Oib>\n      <Employer>Example Ltd.</Employer>\n"
           "      <Department>Finance</Department>\n      <Function>Accountant</Function>\n"
           "      <ReferenceNumber>REF-7</ReferenceNumber>\n      <Additional>More</Additional>\n"
           "      <Picture>"
        + hex + "</Picture>\n      <Nationality>HRV</Nationality>\n    </ContactChipData>\n  </Card>\n"
                "  <Card Id=\"2\"/>\n</Job>\n";
}

struct Run {
    WindowBench bench;
    std::shared_ptr<Vcard::VirtualCard> card;

    bool Load(const Vcard::CardImage& image)
    {
        FakePcsc::AddReader(ReaderA);
        card = bench.Insert(ReaderA, image);
        bench.Open();
        const bool loaded = bench.WaitLoaded(ReaderA);
        bench.boxes.boxes.clear();
        return loaded;
    }

    // Import Data: the job file read and row `row` chosen (-1: cancelled).
    void Import(const QString& path, int row)
    {
        WhenShown([this, path, row] {
            auto* dialog = bench.window->findChild<QPersoDialog*>();
            if (row < 0) {
                dialog->reject();
                return;
            }
            dialog->LoadDataFile(path);
            dialog->findChild<QTableWidget*>("table")->setCurrentCell(row, 0);
            dialog->accept();
        });
        bench.Find<QAction>("actionImportData")->trigger();
        WindowBench::Settle();
    }

    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const auto& box : bench.boxes.boxes)
            texts << box.text;
        return texts;
    }
};

Vcard::CardImage WithStatus(Vcard::CardImage image, std::uint8_t status)
{
    image.appletStatus = status;
    return image;
}

} // namespace

class WindowPersoTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        NameTestApplication();
        HolderImage();
        Vcard::Bytes picture = Portrait(40, 50);
        picture.resize(2560, 0);
        job = folder.filePath("job.xml");
        std::ofstream(job.toStdString()) << JobFile(picture);
    }

    // The chip data in the form (not Residence and Nationality), the picture
    // with its size, "Personalize Card" enabled; nothing is written to the card.
    void importShowsTheJobCard()
    {
        Run run;
        QVERIFY(run.Load(WithStatus(HolderImage(), 2)));
        auto before = run.card->Snapshot();
        run.Import(job, 0);
        QCOMPARE(run.BoxTexts(), QStringList());
        const struct {
            const char* edit;
            QString text;
        } fields[] = {
            {"leFirstName", "Marija"},
            {"leLastName", QString::fromUtf8("Kovačić")},
            {"leBirthDate", QDate(1985, 3, 15).toString(QLocale::system().dateFormat(QLocale::ShortFormat))},
            {"leGender", "F"},
            {"leBirthPlace", "Zagreb"},
            {"leOib", "12345678903"},
            {"leEmployer", "Example Ltd."},
            {"leDepartment", "Finance"},
            {"leFunction", "Accountant"},
            {"leReferenceNumber", "REF-7"},
            {"leAdditional", "More"},
            {"leResidence", ""},
            {"leNationality", ""},
        };
        for (const auto& field : fields)
            QCOMPARE(run.bench.EditText(field.edit), field.text);
        QCOMPARE(run.bench.LabelText("lPictureSize"), QString("2.50 KB"));
        QVERIFY(run.bench.Find<QAction>("actionPersonalizeCard")->isEnabled());
        QVERIFY(run.bench.window->isEnabled());
        auto after = run.card->Snapshot();
        QCOMPARE(FindFile(after.mf, "CD00CD01")->body, FindFile(before.mf, "CD00CD01")->body);
        QCOMPARE(FindFile(after.mf, "CD00CD02")->body, FindFile(before.mf, "CD00CD02")->body);
        QCOMPARE(int(after.appletStatus), 2);
    }

    // A job card without chip data empties the tabs and enables the command;
    // a cancelled dialog changes nothing.
    void importWithoutChipDataOrCancelled()
    {
        Run run;
        QVERIFY(run.Load(WithStatus(HolderImage(), 2)));
        const QString firstName = run.bench.EditText("leFirstName");
        run.Import(job, -1);
        QCOMPARE(run.bench.EditText("leFirstName"), firstName);
        QVERIFY(!run.bench.Find<QAction>("actionPersonalizeCard")->isEnabled());
        QVERIFY(run.bench.window->isEnabled());

        run.Import(job, 1);
        QCOMPARE(run.bench.EditText("leFirstName"), QString());
        QCOMPARE(run.bench.LabelText("lPictureSize"), QString("0 KB"));
        QVERIFY(run.bench.Find<QAction>("actionPersonalizeCard")->isEnabled());
        QVERIFY(run.BoxTexts().isEmpty());
    }

    // Personalisation that cannot do anything: a job card without chip data,
    // or a card already past personalisation. The failure box, the card as
    // it was and released.
    void personalizationFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("row");
        QTest::newRow("no chip data") << 2 << 1;
        QTest::newRow("activated card: nothing to do") << 4 << 0;
    }

    void personalizationFailures()
    {
        QFETCH(int, status);
        QFETCH(int, row);
        Run run;
        QVERIFY(run.Load(WithStatus(HolderImage(), std::uint8_t(status))));
        run.Import(job, row);
        run.bench.boxes.AnswerWith(QMessageBox::Yes);
        run.bench.window->findChild<QAction*>("actionPersonalizeCard")->setEnabled(true);
        run.bench.Find<QAction>("actionPersonalizeCard")->trigger();
        WindowBench::Settle();
        QCOMPARE(run.BoxTexts(), QStringList({"Are you sure you want to personalize card with the displayed data?",
                                              "<p>Personalization failed.</p><p>" + Hint + "</p>"}));
        QCOMPARE(int(run.card->Snapshot().appletStatus), status);
        QCOMPARE(FakePcsc::TransactionHolder(ReaderA), SCARDHANDLE(0));
        QVERIFY(run.bench.window->isEnabled());
    }

private:
    QTemporaryDir folder;
    QString job;
};

QTEST_MAIN(WindowPersoTest)
#include "WindowPersoTest.moc"
