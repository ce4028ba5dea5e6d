// Data import and personalisation in the main window: one job card's
// holder data and picture shown in the form from a job file written here,
// the personalisation command enabled by it, and a personalisation that
// finds nothing to do reported as a failure with the card unchanged. A blank
// card of each configurable family personalised from its sample job (keys
// and certificates made here, the eID card's security object signed by the
// signing service's stand-in), and the failures on the way: the failure box,
// the card sound and released, and personalisable again once the cause is
// gone.
#include "tests/manager/WindowBench.h"

#include "tests/Terminal/Profiles/Configuration/ConfigurationFixture.h"
#include "tests/vcard/CardImageDifferences.h"
#include "tests/vcard/FamilyImages.h"
#include "tests/vcard/VirtualCardHandler.h"

#include "manager/dialogs/QPersoDialog.h"

#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"

#include <QTableWidget>
#include <QTemporaryDir>

#include <fstream>

using namespace ManagerTesting;
namespace Testing = Dov::Ziruvorozo::Terminal::Testing;
using Dov::Ziruvorozo::Terminal::File;
using Dov::Ziruvorozo::Terminal::FileCardInfo;
using Dov::Ziruvorozo::Terminal::FileCertificate;
using Dov::Ziruvorozo::Terminal::FileIdentity;
using Dov::Ziruvorozo::Terminal::FilePicture;
using Vcard::CardFamily;

Q_DECLARE_METATYPE(Vcard::CardFamily)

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

    // A blank chip of `family`, as it comes to be configured (no channel
    // keys yet), loaded without an error.
    bool LoadBlank(CardFamily family)
    {
        FakePcsc::AddReader(ReaderA);
        card = bench.InsertAsIs(ReaderA, Vcard::MakeBlankImage(family));
        bench.Open();
        return bench.WaitLoaded(ReaderA) && bench.boxes.boxes.empty();
    }

    // "Personalize Card", confirmed; the boxes it showed.
    QStringList Personalize()
    {
        bench.boxes.boxes.clear();
        bench.boxes.AnswerWith(QMessageBox::Yes);
        bench.Find<QAction>("actionPersonalizeCard")->trigger();
        WindowBench::Settle();
        return BoxTexts();
    }

    bool Released() const { return FakePcsc::TransactionHolder(ReaderA) == 0 && bench.window->isEnabled(); }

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

const QString Confirmation = "Are you sure you want to personalize card with the displayed data?";
const QString Success = "The card has been successfully personalized.";
const QString Failure = "<p>Personalization failed.</p><p>" + Hint + "</p>";

// The family's sample job with keys and certificates made here, and a
// portrait the window can show in place of the sample's placeholder bytes.
std::unique_ptr<Testing::TestJob> SampleJob(CardFamily family)
{
    auto job = Testing::SampleJob(family);
    if (job->Chip().Picture != nullptr) {
        const Vcard::Bytes portrait = Portrait(60, 80);
        job->Chip().Picture = job->Hex(Dov::Ziruvorozo::Terminal::bytes(portrait.begin(), portrait.end()));
    }
    return job;
}

template <typename T>
std::shared_ptr<T> ReadBack(const std::shared_ptr<Dov::Ziruvorozo::Terminal::Card>& card, const std::string& name)
{
    return card->Get<T>(name, Dov::Ziruvorozo::Terminal::ReadBehaviour::ReadFromCard);
}

// The card answers the first command with instruction `ins` that reaches
// it in applet status `status` with the status word `sw`, without taking
// it; the commands after it reach the card.
void RefuseOnce(const std::shared_ptr<Vcard::VirtualCard>& card, std::uint8_t ins, std::uint16_t sw,
                std::uint8_t status = 1)
{
    auto refused = std::make_shared<bool>(false);
    FakePcsc::SetResponder(ReaderA, [card, ins, sw, status, refused](const FakePcsc::Bytes& command) {
        if (!*refused && command.size() >= 4 && command[1] == ins && card->Snapshot().appletStatus == status) {
            *refused = true;
            return FakePcsc::Bytes{std::uint8_t(sw >> 8), std::uint8_t(sw)};
        }
        return card->Transmit(command);
    });
}

void AnswerEverything(const std::shared_ptr<Vcard::VirtualCard>& card)
{
    FakePcsc::SetResponder(ReaderA, [card](const FakePcsc::Bytes& command) { return card->Transmit(command); });
}

} // namespace

class WindowPersoTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before the first card: the channel keys are read once per process.
        // No log: the window's own logger would want a folder beside the program.
        configuration = std::make_unique<Testing::TestConfiguration>(
            std::map<std::string, std::string>{{"Log.IsEnabled", "false"}});
        configuration->signingService.SetBehaviour(Dov::Ziruvorozo::Terminal::Standins::SodBehaviour::Sign);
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

    // A blank card of each configurable family personalised from its job
    // file: "Not Activated" shown and on the card, the job's holder data and
    // certificate on it (read back by a new card object of the family's
    // profile), the eID card's security object the one the service signed.
    void personalizeBlankCard_data()
    {
        QTest::addColumn<CardFamily>("family");
        QTest::addColumn<int>("signingRequests");
        QTest::newRow("eid") << CardFamily::DovEid << 1;
        QTest::newRow("health") << CardFamily::DovEidHealth << 0;
        QTest::newRow("sor") << CardFamily::SorCorporate << 0;
        QTest::newRow("tav") << CardFamily::TavCorporate << 0;
        QTest::newRow("pel") << CardFamily::PelCorporate << 0;
    }

    void personalizeBlankCard()
    {
        QFETCH(CardFamily, family);
        QFETCH(int, signingRequests);
        const auto job = SampleJob(family);
        const QString path = JobFileOf(*job, family);
        const int connections = configuration->signingService.Connections();
        Run run;
        QVERIFY(run.LoadBlank(family));
        QCOMPARE(run.bench.LabelText("lCardStatusIconText"), QString("Not Configured"));
        run.Import(path, 0);
        QCOMPARE(run.bench.EditText("leFirstName"), QString::fromStdString(*job->Chip().FirstName));

        QCOMPARE(run.Personalize(), QStringList({Confirmation, Success}));
        QCOMPARE(run.bench.LabelText("lCardStatusIconText"), QString("Not Activated"));
        QCOMPARE(int(run.card->Snapshot().appletStatus), 3);
        QVERIFY(run.Released());
        // The service counts a connection once it has closed its end, on its
        // own thread, which may come after the window has its answer.
        QVERIFY(configuration->signingService.WaitForConnections(connections + signingRequests));
        QCOMPARE(configuration->signingService.Connections() - connections, signingRequests);

        const auto& chip = job->Chip();
        const auto card = Testing::ProfileOver(family, std::make_shared<Vcard::VirtualCardHandler>(run.card));
        QCOMPARE(ReadBack<FileIdentity>(card, "")->GetFirstName(), *chip.FirstName);
        QCOMPARE(ReadBack<FileIdentity>(card, "")->GetLastName(), *chip.LastName);
        QCOMPARE(ReadBack<FileCardInfo>(card, "")->GetCardNumber(), *chip.CardNumber);
        QVERIFY(ReadBack<FileCertificate>(card, "C000C001")->GetCertificateData()
                == Testing::TestMaterial::Get().authenticationCertificate);
        if (const auto* picture = chip.Picture)
            QVERIFY(ReadBack<FilePicture>(card, "")->GetPicture()
                    == Dov::Ziruvorozo::Terminal::bytes(picture->__ptr, picture->__ptr + picture->__size));
        if (signingRequests > 0) {
            const auto request = configuration->signingService.LastRequest();
            QVERIFY(request.has_value());
            const auto object = ReadBack<File>(card, "CD00CD10")->GetData();
            QVERIFY(configuration->signingService.Signer().Verifies(
                Vcard::Bytes(object.begin(), object.end()),
                std::vector<Vcard::Bytes>(request->dataGroups.begin(), request->dataGroups.end())));
        }
    }

    // The personalisation takes the job card selected when it is confirmed,
    // and keeps it whole: a job file read again while the task runs (here
    // the task starts while "Import Data" holds the window, which then reads
    // the other file) must not free the job under the task.
    void personalizationKeepsTheJobCardItWasGiven()
    {
        const auto first = SampleJob(CardFamily::SorCorporate);
        const QString firstPath = JobFileOf(*first, CardFamily::SorCorporate);
        const auto second = SampleJob(CardFamily::SorCorporate);
        second->Chip().FirstName = second->Text("Ivana");
        const QString secondPath = folder.filePath("second-job.xml");
        second->WriteFile(secondPath.toStdString());
        Run run;
        QVERIFY(run.LoadBlank(CardFamily::SorCorporate));
        run.Import(firstPath, 0);
        run.bench.boxes.boxes.clear();
        run.bench.boxes.AnswerWith(QMessageBox::Yes);

        WhenShown([&run, &secondPath] {
            auto* dialog = run.bench.window->findChild<QPersoDialog*>();
            run.bench.Find<QAction>("actionPersonalizeCard")->trigger();
            dialog->LoadDataFile(secondPath);
            dialog->findChild<QTableWidget*>("table")->setCurrentCell(0, 0);
            dialog->accept();
        });
        run.bench.Find<QAction>("actionImportData")->trigger();
        WindowBench::Settle();

        QCOMPARE(run.BoxTexts(), QStringList({Confirmation, Success}));
        QVERIFY(run.Released());
        const auto card =
            Testing::ProfileOver(CardFamily::SorCorporate, std::make_shared<Vcard::VirtualCardHandler>(run.card));
        QCOMPARE(ReadBack<FileIdentity>(card, "")->GetFirstName(), *first->Chip().FirstName);
    }

    // A personalisation that fails on the way: the failure box, the card
    // released in the state the failure left it in (untouched where nothing
    // was written yet) and, where the failure left a card that can take the
    // job, personalised once the cause is gone.
    void personalizationFailureLeavesTheCardSound_data()
    {
        QTest::addColumn<CardFamily>("family");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("statusAfter");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<bool>("untouched");
        QTest::addColumn<bool>("again");
        QTest::newRow("job of another family")
            << CardFamily::DovEid << "health job" << 1 << "Not Configured" << true << true;
        QTest::newRow("signing service fails")
            << CardFamily::DovEid << "signing service" << 1 << "Not Configured" << true << true;
        QTest::newRow("card refuses the first change")
            << CardFamily::DovEidHealth << "refused deletion" << 1 << "Not Configured" << true << true;
        // The configuration has replaced the provisional serial number: the
        // chip takes a configuration again only after its initialisation.
        QTest::newRow("card refuses a file half-way")
            << CardFamily::DovEidHealth << "refused file" << 1 << "Not Configured" << false << false;
        QTest::newRow("card refuses personalisation")
            << CardFamily::PelCorporate << "refused status" << 2 << "Not Personalized" << false << true;
    }

    void personalizationFailureLeavesTheCardSound()
    {
        QFETCH(CardFamily, family);
        QFETCH(QString, fault);
        QFETCH(int, statusAfter);
        QFETCH(QString, statusText);
        QFETCH(bool, untouched);
        QFETCH(bool, again);
        using Dov::Ziruvorozo::Terminal::Standins::SodBehaviour;
        const auto job = SampleJob(family);
        const QString path = JobFileOf(*job, family);
        Run run;
        QVERIFY(run.LoadBlank(family));
        const Vcard::CardImage before = run.card->Snapshot();
        if (fault == "health job") {
            const auto other = SampleJob(CardFamily::DovEidHealth);
            run.Import(JobFileOf(*other, CardFamily::DovEidHealth), 0);
        } else {
            run.Import(path, 0);
        }
        if (fault == "signing service")
            configuration->signingService.SetBehaviour(SodBehaviour::CloseAfterRequest);
        if (fault == "refused deletion")
            RefuseOnce(run.card, 0xE4, 0x6985);
        if (fault == "refused file")
            RefuseOnce(run.card, 0xE0, 0x6A84);
        if (fault == "refused status")
            RefuseOnce(run.card, 0x80, 0x6985, 2);

        QCOMPARE(run.Personalize(), QStringList({Confirmation, Failure}));
        configuration->signingService.SetBehaviour(SodBehaviour::Sign);
        AnswerEverything(run.card);
        QCOMPARE(int(run.card->Snapshot().appletStatus), statusAfter);
        QCOMPARE(run.bench.LabelText("lCardStatusIconText"), statusText);
        QVERIFY(run.Released());
        if (untouched)
            QCOMPARE(Vcard::CardImageDifferences(before, run.card->Snapshot()), std::vector<std::string>{});
        if (!again)
            return;

        run.Import(path, 0);
        QCOMPARE(run.Personalize(), QStringList({Confirmation, Success}));
        QCOMPARE(int(run.card->Snapshot().appletStatus), 3);
        QCOMPARE(run.bench.LabelText("lCardStatusIconText"), QString("Not Activated"));
        QVERIFY(run.Released());
    }

private:
    // The job written to a file of the test's folder.
    QString JobFileOf(const Testing::TestJob& job, CardFamily family)
    {
        const QString path = folder.filePath(QString::fromStdString(Vcard::FamilyName(family) + "-job.xml"));
        job.WriteFile(path.toStdString());
        return path;
    }

    std::unique_ptr<Testing::TestConfiguration> configuration;
    QTemporaryDir folder;
    QString job;
};

QTEST_MAIN(WindowPersoTest)
#include "WindowPersoTest.moc"
