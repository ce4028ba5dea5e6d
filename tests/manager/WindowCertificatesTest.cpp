// The certificate page of the main window on loaded virtual cards: what
// each slot shows, and the import of a key and certificate from a PKCS#12
// file (made here with OpenSSL) and the removal of a certificate on the
// health card, whose additional slot takes imports, over the remote
// service's channel; failures end in one message box with the card as it
// was and released.
#include "tests/Terminal/Support/KeyFiles.h"
#include "tests/manager/RemoteServiceBench.h"
#include "tests/manager/WindowBench.h"

#include "tests/vcard/FamilyImages.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace ManagerTesting;
using namespace Dov::Ziruvorozo::Terminal::Testing;

namespace {

// The advice paragraph that follows the unknown-error detail; only the "empty file" row appends
// it, after a line break.
const QString Hint = "Please try the action again.\nIf the error persist please contact your System Administrator.";
// The headline shared by every import refusal; each row differs only in the detail under it.
const QString ImportFailed = "Import of certificate failed.";

// Builds the rich text the window's message box carries, headline and detail each in its own
// paragraph: ErrorText("A", "B") gives "<p>A</p><p>B</p>".
QString ErrorText(const QString& headline, const QString& detail)
{
    return "<p>" + headline + "</p><p>" + detail + "</p>";
}

const Vcard::CardImage& HealthImage()
{
    // A function-local static, so the health card's image is made once, on the first call;
    // initTestCase makes that call before any test runs.
    static const Vcard::CardImage image = [] {
        Vcard::CardImage made = Vcard::MakeCompleteImage(Vcard::CardFamily::DovEidHealth, Ca());
        // Status 4 is the starting point the tests compare against: importFailures expects it
        // kept, importAndRemove expects the import to move it to 3.
        made.appletStatus = 4;
        return made;
    }();
    return image;
}

// The certificate file's record: tag 03 with the DER bytes.
Vcard::Bytes CertificateRecord(const std::vector<std::uint8_t>& der)
{
    // The DER bytes are copied into Vcard::Bytes before encoding; importAndRemove then matches
    // this record against the start of the written file.
    return Vcard::EncodeTlv(0x03, Vcard::Bytes(der.begin(), der.end()));
}

Vcard::Bytes FileBody(const Vcard::CardImage& image, const std::string& path)
{
    // FindFile is handed the root of a copy, so this can be called with a const image, such as the
    // shared HealthImage().
    auto copy = image;
    return FindFile(copy.mf, path)->body;
}

// One window on one card in reader A; Load must run first, since Import, Delete and the checks use
// `card`, `busy` and the window it sets up.
struct Run {
    WindowBench bench;
    std::shared_ptr<Vcard::VirtualCard> card;
    std::unique_ptr<QSignalSpy> busy;

    bool Load(const Vcard::CardImage& image, const std::string& atr)
    {
        FakePcsc::AddReader(ReaderA);
        card = bench.Insert(ReaderA, image, atr);
        Holmbrook& window = bench.Open();
        const bool loaded = bench.WaitLoaded(ReaderA);
        // The spy is made only after the load has finished, so it records only the tasks that
        // later Import or Delete calls start.
        busy = std::make_unique<QSignalSpy>(&window, &Holmbrook::TaskStarting);
        // Messages from the load are dropped, so BoxTexts holds only what the action under test
        // showed.
        bench.boxes.boxes.clear();
        return loaded;
    }

    // Browse of the additional slot: `file` chosen (empty: cancelled), then
    // `password` typed (null: cancelled).
    void Import(const QString& file, const QString& password)
    {
        // Both dialog handlers are tied to this local object, which lives only until Import
        // returns.
        QObject answering;
        WhenVisible<QFileDialog>(&answering, [file](QFileDialog* dialog) {
            if (file.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(file);
            // Calling accept through QDialog still reaches QFileDialog's override, since accept is
            // virtual.
            static_cast<QDialog*>(dialog)->accept();
        });
        // The password handler is added only when a file is chosen: a cancelled file dialog ends
        // the browse before any password prompt.
        if (!file.isEmpty())
            WhenVisible<QInputDialog>(&answering, [password](QInputDialog* dialog) {
                // A null QString means cancel, while an empty but non-null one would be typed as
                // an empty password.
                if (password.isNull()) {
                    dialog->reject();
                    return;
                }
                dialog->setTextValue(password);
                dialog->accept();
            });
        bench.Find<QPushButton>("bAddCertBrowse")->click();
        Settle();
    }

    void Delete()
    {
        // The confirmation is answered by whatever boxes.AnswerWith was given beforehand.
        bench.Find<QPushButton>("bAddCertDelete")->click();
        Settle();
    }

    // The task, the reload it asks for, and what that posted.
    void Settle()
    {
        // First the queued events run, then it waits for the window to be enabled again, which
        // marks the task's end; the second pass runs the reload and any message it posted. A
        // window that stays busy only warns, so the test's own checks report what went wrong.
        WindowBench::Settle();
        if (!QTest::qWaitFor([this] { return bench.window->isEnabled(); }, HangMs))
            qWarning("the window stays busy");
        WindowBench::Settle();
    }

    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const auto& box : bench.boxes.boxes)
            texts << box.text;
        return texts;
    }

    // Zero means no PC/SC transaction is held on reader A, the same check the card view tests make
    // with SCARDHANDLE(0).
    bool Released() const { return FakePcsc::TransactionHolder(ReaderA) == 0 && bench.window->isEnabled(); }

    // The slot as the panel shows it: "<certificate>/<key>/<type>".
    QString Slot(const QString& descriptor) const
    {
        // For example "Exists/Exists/RSA 2048"; an empty type label leaves a trailing slash, as in
        // "Not Exists/Exists/".
        return bench.LabelText("l" + descriptor + "CertificateStatus") + "/"
            + bench.LabelText("l" + descriptor + "PrivateKeyStatus") + "/" + bench.LabelText("l" + descriptor + "Type");
    }
};

} // namespace

class WindowCertificatesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        NameTestApplication();
        RemoteServiceBench::Get();
        HolderImage();
        Gen2();
        HealthImage();
        // One RSA 2048 key and its certificate serve every row; good.p12 holds both under the
        // password "secret".
        key = RsaKey(2048);
        certificate = SelfSigned(key, "Imported Holder");
        good = folder.filePath("good.p12");
        WritePkcs12(good.toStdString(), "secret", key, certificate);
    }

    // QtTest calls init before each data row, so every row, including the earlier ones that stop
    // the service, is followed by a fresh call.
    void init() { RemoteServiceBench::Get().Fresh(); }

    // Each card's slots as the load shows them.
    void panel()
    {
        {
            Run run;
            QVERIFY(run.Load(HolderImage(), DovEidAtr));
            QCOMPARE(run.Slot("AuthCert"), QString("Exists/Exists/RSA 2048"));
            QCOMPARE(run.Slot("SignCert"), QString("Exists/Exists/RSA 2048"));
            QVERIFY(run.bench.Find<QCheckBox>("cbAuthCertEnabled")->isChecked());
            // On this card the identification slot is read-only: browsing is disabled and the
            // delete and preview buttons are hidden.
            QVERIFY(!run.bench.Find<QPushButton>("bAuthCertBrowse")->isEnabled());
            QVERIFY(run.bench.Find<QPushButton>("bAuthCertDelete")->isHidden());
            QVERIFY(run.bench.Find<QPushButton>("bAuthCertPreview")->isHidden());
            QVERIFY(!run.bench.LabelText("lAuthCertValidTo").isEmpty());
        }
        {
            Run run;
            QVERIFY(run.Load(Gen2(), DovEidGen2Atr));
            QCOMPARE(run.Slot("AuthCert"), QString("Exists/Exists/EC 256 (prime256v1)"));
        }
        {
            Run run;
            QVERIFY(run.Load(HealthImage(), DovEidHealthAtr));
            // Only the health card's additional slot is shown and takes imports and removals.
            QVERIFY(!run.bench.Find<QGroupBox>("gbAddCert")->isHidden());
            QVERIFY(run.bench.Find<QPushButton>("bAddCertBrowse")->isEnabled());
            QVERIFY(!run.bench.Find<QPushButton>("bAddCertDelete")->isHidden());
        }
    }

    // The expiry date and its warning (within a month or past), an emptied
    // slot and a slot made without room for a certificate.
    void panelSlotStates_data()
    {
        QTest::addColumn<QString>("content"); // "expires <days>", "emptied", "no room"
        QTest::addColumn<QString>("slot");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("enabled");
        // The warning shows within a month of expiry or after it: 20 days and -1 day warn, 62 days
        // does not.
        QTest::newRow("expires in 20 days") << "expires 20" << "Exists/Exists/RSA 1024" << true << true;
        QTest::newRow("expires in 2 months") << "expires 62" << "Exists/Exists/RSA 1024" << false << true;
        QTest::newRow("expired yesterday") << "expires -1" << "Exists/Exists/RSA 1024" << true << true;
        QTest::newRow("emptied: the key is not read") << "emptied" << "Not Exists/Not Exists/?" << false << true;
        QTest::newRow("no room: not enabled, the key still read") << "no room" << "Not Exists/Exists/" << false << false;
    }

    void panelSlotStates()
    {
        QFETCH(QString, content);
        QFETCH(QString, slot);
        QFETCH(bool, warning);
        QFETCH(bool, enabled);
        Vcard::CardImage image = HolderImage();
        Vcard::CardFile* file = FindFile(image.mf, "C000C001");
        QDate expiry;
        if (content.startsWith("expires")) {
            const int days = content.section(' ', 1).toInt();
            // The validity is passed in seconds: 20 days gives 1,728,000, and -1 gives -86,400, a
            // certificate that expired a day ago.
            const auto made = SelfSigned(RsaKey(1024), "Expiry", long(days) * 86400);
            file->body = CertificateRecord(Der(made));
            // The expected date is counted in UTC and then turned into a local date, matching the
            // local short date the label shows.
            expiry = QDateTime::currentDateTimeUtc().addDays(days).toLocalTime().date();
        } else if (content == "emptied") {
            // Every byte is zeroed except the leading 03 tag, so the file keeps its size but holds
            // no certificate.
            file->body = Vcard::Bytes(file->body.size(), 0);
            file->body[0] = 0x03;
        } else {
            // Only the tag and three zero bytes, a file too small to hold a certificate.
            file->body = {0x03, 0x00, 0x00, 0x00};
        }
        Run run;
        QVERIFY(run.Load(image, DovEidAtr));
        QCOMPARE(run.Slot("AuthCert"), slot);
        QCOMPARE(!run.bench.Find<QLabel>("lAuthCertValidToWarning")->isHidden(), warning);
        QCOMPARE(run.bench.Find<QCheckBox>("cbAuthCertEnabled")->isChecked(), enabled);
        // Without a readable certificate the valid-to label stays empty.
        if (expiry.isValid())
            QCOMPARE(run.bench.LabelText("lAuthCertValidTo"),
                     expiry.toString(QLocale::system().dateFormat(QLocale::ShortFormat)));
        else
            QCOMPARE(run.bench.LabelText("lAuthCertValidTo"), QString());
    }

    // Import into the additional slot: key "03" and file "C000C003" written,
    // the applet back to "Not Activated", the view reloaded; then removal
    // empties the file and leaves the key.
    void importAndRemove()
    {
        Run run;
        QVERIFY(run.Load(HealthImage(), DovEidHealthAtr));
        run.Import(good, "secret");
        QCOMPARE(run.BoxTexts(), QStringList{"The certificate has been successfully imported."});
        // The first argument of the first TaskStarting signal is the text shown while the task
        // runs.
        QCOMPARE(run.busy->at(0).at(0).toString(), QString("Importing Certificate..."));
        auto snapshot = run.card->Snapshot();
        QCOMPARE(int(snapshot.appletStatus), 3);
        const Vcard::Bytes record = CertificateRecord(Der(certificate));
        const Vcard::Bytes body = FileBody(snapshot, "C000C003");
        // Only the start of the file is compared, since the record can be shorter than the file
        // that holds it.
        QVERIFY(std::equal(record.begin(), record.end(), body.begin()));
        const auto& written = snapshot.privateKeys.at(0x03);
        QVERIFY(written.key);
        // EVP_PKEY_eq returns 1 when the two keys match, so the key on the card is the one from
        // the file.
        QCOMPARE(EVP_PKEY_eq(written.key.get(), key.get()), 1);
        QCOMPARE(run.Slot("AddCert"), QString("Exists/Exists/RSA 2048"));
        QCOMPARE(run.bench.LabelText("lCardStatusIconText"), QString("Not Activated"));
        QVERIFY(run.Released());

        run.bench.boxes.boxes.clear();
        run.bench.boxes.AnswerWith(QMessageBox::Yes);
        run.Delete();
        QCOMPARE(run.BoxTexts(), QStringList({"Are you sure you want to remove the certificate from card?",
                                              "The certificate has been successfully removed."}));
        snapshot = run.card->Snapshot();
        // Removal leaves the tag followed by a zero byte, while private key 03 still matches the
        // imported key.
        QCOMPARE(FileBody(snapshot, "C000C003").at(0), std::uint8_t(0x03));
        QCOMPARE(FileBody(snapshot, "C000C003").at(1), std::uint8_t(0x00));
        QCOMPARE(EVP_PKEY_eq(snapshot.privateKeys.at(0x03).key.get(), key.get()), 1);
        QCOMPARE(run.Slot("AddCert"), QString("Not Exists/Not Exists/?"));
        QVERIFY(run.Released());
    }

    // An older RC2-encrypted file imports too.
    void importLegacyFile()
    {
        const QString path = folder.filePath("legacy.p12");
        WritePkcs12(path.toStdString(), "secret", key, SelfSigned(key, "Legacy"), Pkcs12Cipher::LegacyRc2);
        Run run;
        QVERIFY(run.Load(HealthImage(), DovEidHealthAtr));
        run.Import(path, "secret");
        QCOMPARE(run.BoxTexts(), QStringList{"The certificate has been successfully imported."});
        QCOMPARE(run.Slot("AddCert"), QString("Exists/Exists/RSA 2048"));
    }

    // Every refusal: its message, and the card as it was, released.
    void importFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("serviceUp");
        QTest::addColumn<QString>("boxText"); // empty: no box

        // Writes a file under "secret" into the temporary folder; the rows pass nullptr for
        // whichever part the file must lack.
        const auto write = [this](const char* name, const KeyPtr& withKey, const CertificatePtr& withCertificate) {
            const QString path = folder.filePath(name);
            WritePkcs12(path.toStdString(), "secret", withKey, withCertificate);
            return path;
        };
        const KeyPtr ec = EcKey();
        const KeyPtr rsa4096 = RsaKey(4096);
        const QString empty = folder.filePath("empty.p12");
        // The temporary stream creates an empty file and closes it at the end of the statement.
        std::ofstream(empty.toStdString());
        const QString pem = folder.filePath("certificate.pem");
        // PEM text, which is not PKCS#12, so the file is refused as being in the wrong format.
        std::ofstream(pem.toStdString()) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

        QTest::newRow("wrong password")
            << good << "wrong" << true << ErrorText(ImportFailed, "The password you entered is incorrect.");
        QTest::newRow("no private key") << write("no-key.p12", nullptr, certificate) << "secret" << true
                                        << ErrorText(ImportFailed, "The file does not contain private key.");
        QTest::newRow("no certificate") << write("no-certificate.p12", key, nullptr) << "secret" << true
                                        << ErrorText(ImportFailed, "The file does not contain user certificate.");
        QTest::newRow("EC key") << write("ec.p12", ec, SelfSigned(ec, "EC")) << "secret" << true
                                << ErrorText(ImportFailed, "The contained key type is not valid.");
        QTest::newRow("RSA 4096") << write("rsa4096.p12", rsa4096, SelfSigned(rsa4096, "RSA 4096")) << "secret"
                                  << true << ErrorText(ImportFailed, "The contained key size is not valid.");
        QTest::newRow("not PKCS#12") << pem << "secret" << true
                                     << ErrorText(ImportFailed, "The file is not in correct format.");
        QTest::newRow("empty file") << empty << "secret" << true
                                    << ErrorText(ImportFailed, "Unknown error has occured.\n" + Hint);
        // With the remote service stopped, the file is read but administrative access to the card
        // is refused.
        QTest::newRow("remote service unreachable")
            << good << "secret" << false << ErrorText(ImportFailed, "Unable to open administrative access to card.");
        QTest::newRow("file dialog cancelled") << "" << "" << true << "";
        // A null password cancels at the password prompt; the file-dialog row never gets that far.
        QTest::newRow("password dialog cancelled") << good << QString() << true << "";
    }

    void importFailures()
    {
        QFETCH(QString, file);
        QFETCH(QString, password);
        QFETCH(bool, serviceUp);
        QFETCH(QString, boxText);
        if (!serviceUp)
            RemoteServiceBench::Get().Stop();
        Run run;
        QVERIFY(run.Load(HealthImage(), DovEidHealthAtr));
        run.Import(file, password);
        // Each row shows one box or none, and leaves the applet status, file C000C003 and the
        // single TaskStarting signal as they were.
        QCOMPARE(run.BoxTexts(), boxText.isEmpty() ? QStringList() : QStringList{boxText});
        const auto snapshot = run.card->Snapshot();
        QCOMPARE(int(snapshot.appletStatus), 4);
        QCOMPARE(FileBody(snapshot, "C000C003"), FileBody(HealthImage(), "C000C003"));
        QCOMPARE(run.busy->size(), 1);
        QVERIFY(run.Released());
    }

    // Removal refused at the confirmation, and removal without the remote service.
    void removeFailures()
    {
        {
            Run run;
            QVERIFY(run.Load(HealthImage(), DovEidHealthAtr));
            run.bench.boxes.AnswerWith(QMessageBox::No);
            run.Delete();
            QCOMPARE(run.BoxTexts(), QStringList{"Are you sure you want to remove the certificate from card?"});
            // Declining the confirmation starts no task at all.
            QVERIFY(run.busy->isEmpty());
            QCOMPARE(FileBody(run.card->Snapshot(), "C000C003"), FileBody(HealthImage(), "C000C003"));
        }
        {
            // The service is stopped before the load; value(1) is the box after the confirmation,
            // and empty if none was shown.
            RemoteServiceBench::Get().Stop();
            Run run;
            QVERIFY(run.Load(HealthImage(), DovEidHealthAtr));
            run.bench.boxes.AnswerWith(QMessageBox::Yes);
            run.Delete();
            QCOMPARE(run.BoxTexts().value(1), ErrorText("Remove of certificate failed.",
                                                        "Unable to open administrative access to card."));
            QCOMPARE(int(run.card->Snapshot().appletStatus), 4);
            QCOMPARE(FileBody(run.card->Snapshot(), "C000C003"), FileBody(HealthImage(), "C000C003"));
            QVERIFY(run.Released());
        }
    }

private:
    // The temporary folder and the key files written into it are removed along with the test
    // object.
    QTemporaryDir folder;
    KeyPtr key;
    CertificatePtr certificate;
    QString good;
};

QTEST_MAIN(WindowCertificatesTest)
#include "WindowCertificatesTest.moc"
