// The card view of the main window after a card is loaded through the real
// card library over the scripted PC/SC service: the commands enabled per
// applet status and PIN state, the view profile of each card family, and
// the texts and picture the load shows.
#include "tests/manager/WindowBench.h"

#include "Terminal/Foundation/NumberFormat.h"

#include <QCheckBox>
#include <QRegularExpression>
#include <QGroupBox>
#include <QLocale>
#include <QSpinBox>

using namespace ManagerTesting;

namespace {

// The commands that a load makes visible on every card, before the profile's own.
const QStringList LoadCommands = {"actionImportData", "actionInitializeCard", "actionLockCard",
                                  "actionPersonalizeCard", "actionUnlockCard"};
const QStringList SetA = {"actionActivateCard", "actionChangeIdentPin", "actionChangePuk", "actionChangeSignPin",
                          "actionUnlockIdentPin", "actionUnlockSignPin"};
const QStringList SetB = {"actionActivateCard", "actionChangePin"};

QStringList Sorted(QStringList list)
{
    list.sort();
    list.removeDuplicates();
    return list;
}

QString ShortDate(int year, int month, int day)
{
    return QDate(year, month, day).toString(QLocale::system().dateFormat(QLocale::ShortFormat));
}

Vcard::CardImage WithStatus(Vcard::CardImage image, std::uint8_t status)
{
    image.appletStatus = status;
    return image;
}

// The holder's fields of the user-data tab, by the name of their title label.
const QStringList AllFields = {"FirstName", "LastName", "BirthDate", "Gender", "BirthPlace", "Oib", "Residence",
                               "Nationality", "Employer", "Department", "Function", "ReferenceNumber", "Additional"};

QStringList VisibleFields(const WindowBench& bench)
{
    QStringList visible;
    for (const QString& field : AllFields) {
        const bool title = !bench.Find<QLabel>("l" + field + "Title")->isHidden();
        const bool edit = !bench.Find<QLineEdit>("le" + field)->isHidden();
        if (title != edit)
            qWarning("%s: title and value differ", qPrintable(field));
        if (title && edit)
            visible << field;
    }
    visible.sort();
    return visible;
}

// Shown by the view, also on a tab page that is not the current one.
bool Visible(const WindowBench& bench, const QString& name)
{
    return !bench.Find<QWidget>(name)->isHidden();
}

// A card loaded alone in the first reader.
bool Load(WindowBench& bench, const Vcard::CardImage& image, const std::string& atr = DovEidAtr)
{
    FakePcsc::AddReader(ReaderA);
    bench.Insert(ReaderA, image, atr);
    bench.Open();
    return bench.WaitLoaded(ReaderA);
}

} // namespace

class WindowCardViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        NameTestApplication();
        Gen1();
        Gen2();
    }

    // Applet status and PIN state decide the enabled commands, the status
    // panel and how much of the card is read.
    void commandsPerStatus_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("pins"); // "" as made, "02 blocked", "no PUK", ...
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QString>("statusText");

        const QStringList fresh = {"actionImportData", "actionInitializeCard"};
        // The eID cards show neither "Change PIN" nor "Change Admin PIN": a
        // hidden command stays disabled whatever the status enables.
        const QStringList activated = {"actionChangeIdentPin", "actionChangePuk", "actionChangeSignPin",
                                       "actionInitializeCard", "actionLockCard"};
        QTest::newRow("not installed") << 1 << 0 << "" << fresh << "Not Installed";
        QTest::newRow("not configured") << 1 << 1 << "" << fresh << "Not Configured";
        QTest::newRow("not personalized") << 1 << 2 << "" << fresh << "Not Personalized";
        QTest::newRow("not activated, gen 1")
            << 1 << 3 << "" << QStringList{"actionActivateCard", "actionInitializeCard", "actionLockCard"}
            << "Not Activated";
        QTest::newRow("not activated, gen 2")
            << 2 << 3 << "" << QStringList{"actionActivateCard", "actionInitializeCard", "actionUnlockCard"}
            << "Not Activated";
        QTest::newRow("activated") << 1 << 4 << "" << activated << "Activated";
        QTest::newRow("activated, gen 2") << 2 << 4 << "" << activated << "Activated";
        QTest::newRow("identification PIN blocked")
            << 1 << 4 << "02 blocked"
            << QStringList{"actionChangePuk", "actionChangeSignPin", "actionInitializeCard", "actionLockCard",
                           "actionUnlockIdentPin"}
            << "Activated";
        QTest::newRow("signature PIN blocked")
            << 1 << 4 << "01 blocked"
            << QStringList{"actionChangeIdentPin", "actionChangePuk", "actionInitializeCard", "actionLockCard",
                           "actionUnlockSignPin"}
            << "Activated";
        QTest::newRow("identification PIN blocked, no PUK")
            << 1 << 4 << "02 blocked, no PUK"
            << QStringList{"actionChangeSignPin", "actionInitializeCard", "actionLockCard"}
            << "Activated";
        QTest::newRow("PUK blocked")
            << 1 << 4 << "05 blocked"
            << QStringList{"actionChangeIdentPin", "actionChangeSignPin", "actionInitializeCard", "actionLockCard"}
            << "Activated";
        QTest::newRow("locked") << 1 << 5 << "" << QStringList{"actionInitializeCard", "actionUnlockCard"}
                                << "Locked";
    }

    void commandsPerStatus()
    {
        QFETCH(int, generation);
        QFETCH(int, status);
        QFETCH(QString, pins);
        QFETCH(QStringList, enabled);
        QFETCH(QString, statusText);

        auto image = WithStatus(HolderImage(generation == 2 ? Gen2() : Gen1()), std::uint8_t(status));
        if (pins.contains("02 blocked"))
            image.pins.at(0x02).remainingTries = 0;
        if (pins.contains("01 blocked"))
            image.pins.at(0x01).remainingTries = 0;
        if (pins.contains("05 blocked"))
            image.pins.at(0x05).remainingTries = 0;
        if (pins.contains("no PUK"))
            image.pins.erase(0x05);
        WindowBench bench;
        QVERIFY(Load(bench, image, generation == 2 ? DovEidGen2Atr : DovEidAtr));

        QCOMPARE(bench.EnabledCommands(), Sorted(enabled));
        QCOMPARE(bench.LabelText("lCardStatusIconText"), statusText);
        QVERIFY(!bench.Find<QLabel>("lCardStatusIcon")->pixmap().isNull());
        QVERIFY(bench.boxes.boxes.empty());
        QCOMPARE(FakePcsc::TransactionHolder(ReaderA), SCARDHANDLE(0));
        // The usable commands stand out.
        for (QAction* action : bench.Menu("menuCard")->actions())
            if (!action->isSeparator())
                QCOMPARE(action->font().weight(), int(action->isEnabled() ? QFont::Bold : QFont::Normal));

        // Status 0 reads no more; 1 adds the PIN panels, serial number and
        // version; from 2 on everything is shown.
        QCOMPARE(Visible(bench, "gbAuthPin"), status >= 1);
        QCOMPARE(bench.LabelText("lCardSerialNumber").isEmpty(), status == 0);
        QCOMPARE(bench.LabelText("lCardNumber").isEmpty(), status <= 1);
        QCOMPARE(bench.EditText("leFirstName").isEmpty(), status <= 1);
        if (status < 1)
            return;
        QCOMPARE(Visible(bench, "gbPuk"), !pins.contains("no PUK"));
        // From status 2 the certificates are read too: the authentication
        // certificate the fixture holds checks the PUK's box as well.
        QCOMPARE(bench.Find<QCheckBox>("cbPukEnabled")->isChecked(), !pins.contains("no PUK") || status >= 2);
        QVERIFY(bench.Find<QCheckBox>("cbAuthPinEnabled")->isChecked());
        QVERIFY(bench.Find<QCheckBox>("cbSignPinEnabled")->isChecked());
        QVERIFY(Visible(bench, "gbAdminPin"));
        const auto& pin = image.pins.at(0x02);
        QCOMPARE(bench.Find<QSpinBox>("sbAuthPinMinLength")->value(), int(pin.minLength));
        QCOMPARE(bench.Find<QSpinBox>("sbAuthPinMaxLength")->value(), int(pin.maxLength));
        QCOMPARE(bench.Find<QSpinBox>("sbAuthPinMaxTries")->value(), int(pin.maxTries));
        QCOMPARE(bench.Find<QSpinBox>("sbAuthPinRemTries")->value(), int(pin.remainingTries));
        QCOMPARE(bench.Find<QSpinBox>("sbAdminPinMaxTries")->value(), int(image.pins.at(0x03).maxTries));
    }

    // The view profile of each card family, chosen by the card's type name
    // (second-generation cards by their generation).
    void profiles_data()
    {
        QTest::addColumn<QString>("atr");
        QTest::addColumn<int>("generation");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<bool>("profileImage");
        QTest::addColumn<QString>("authTitle");
        QTest::addColumn<QString>("signTitle");
        QTest::addColumn<QString>("referenceTitle");
        QTest::addColumn<QStringList>("commands");

        const auto row = [](const char* name, const std::string& atr, int generation, const char* label,
                            QStringList fields, bool profileImage, const char* authTitle, const char* signTitle,
                            const char* referenceTitle, QStringList commands) {
            QTest::newRow(name) << QString::fromStdString(atr) << generation << label << fields << profileImage
                                << authTitle << signTitle << referenceTitle << Sorted(LoadCommands + commands);
        };
        const QStringList eid = {"FirstName", "LastName", "BirthDate", "Gender", "Oib", "Nationality"};
        row("DovEidCard", DovEidAtr, 1, "DOV eID Card", eid + QStringList{"Residence"}, false,
            "Identification Certificate", "Signature Certificate", "Reference Number", SetA);
        row("TavCorporateCard", TavCorporateAtr, 1, "eTAV Card", eid + QStringList{"ReferenceNumber", "Additional"},
            false, "Identification Certificate", "Signature Certificate", "Member Number", SetA);
        row("SorCorporateCard", SorCorporateAtr, 1, "Kestrona Card", eid + QStringList{"Additional"}, false,
            "Identification Certificate", "Signature Certificate", "Reference Number", SetA);
        row("PelCorporateCard", PelCorporateAtr, 1, "PEL Corporate Card", {"FirstName", "LastName", "Oib"}, true,
            "Authentication Certificate", "Encryption Certificate", "Reference Number", SetB);
        row("DovEidHealthCard", DovEidHealthAtr, 1, "DOV eID Health Card",
            {"FirstName", "LastName", "Oib", "ReferenceNumber"}, false, "Authentication Certificate",
            "Signature Certificate", "MBO", SetB);
        row("DovEidGen2Card", DovEidGen2Atr, 2, "DOV eID Gen2 Card", eid, false, "Identification Certificate",
            "Signature Certificate", "Reference Number", SetA);
        row("KestronaGen2Card", KestronaGen2Atr, 2, "Kestrona Gen2 Card", eid, false, "Identification Certificate",
            "Signature Certificate", "Reference Number", SetA);
        row("DovEidBaseCard", DovEidBaseAtr, 1, "", AllFields, false, "Authentication Certificate",
            "Signature Certificate", "Reference Number", {});
    }

    void profiles()
    {
        QFETCH(QString, atr);
        QFETCH(int, generation);
        QFETCH(QString, label);
        QFETCH(QStringList, fields);
        QFETCH(bool, profileImage);
        QFETCH(QString, authTitle);
        QFETCH(QString, signTitle);
        QFETCH(QString, referenceTitle);
        QFETCH(QStringList, commands);

        // No residence and no additional text: only the profile shows fields.
        auto image = HolderImage(generation == 2 ? Gen2() : Gen1());
        SetIdentity(image, {"Ana", "Tester", "1980-02-01", "Testgrad", "F", "", "12345678903", "Kestrona Test",
                            "Quality", "Engineer", "REF-0001", "", "HRV"});
        WindowBench bench;
        QVERIFY(Load(bench, image, atr.toStdString()));

        QCOMPARE(bench.LabelText("lProfileName"), label);
        QCOMPARE(VisibleFields(bench), Sorted(fields));
        QCOMPARE(Visible(bench, "lProfileImage"), profileImage);
        if (profileImage)
            QVERIFY(!bench.Find<QLabel>("lProfileImage")->pixmap().isNull());
        QCOMPARE(bench.Find<QGroupBox>("gbAuthCert")->title(), authTitle);
        QCOMPARE(bench.Find<QGroupBox>("gbSignCert")->title(), signTitle);
        QCOMPARE(bench.LabelText("lReferenceNumberTitle"), referenceTitle);
        QCOMPARE(bench.Find<QGroupBox>("gbAuthPin")->title(), QString("User PIN"));
        QCOMPARE(bench.VisibleCommands(), commands);
        // The card holds a picture: the load shows it whatever the profile.
        QVERIFY(Visible(bench, "framePicture"));
        QVERIFY(!Visible(bench, "bAuthCertDelete"));
        QVERIFY(bench.boxes.boxes.empty());
    }

    // A corporate card of the Sor family shows the picture frame only when
    // its picture file exists.
    void sorCardWithoutPictureFile()
    {
        auto image = HolderImage();
        RemoveFile(image, "CD00", 0xCD02);
        WindowBench bench;
        QVERIFY(Load(bench, image, SorCorporateAtr));
        QCOMPARE(bench.LabelText("lProfileName"), QString("Kestrona Card"));
        QVERIFY(!Visible(bench, "framePicture"));
        QVERIFY(bench.boxes.boxes.empty());
    }

    void fieldTexts()
    {
        auto image = HolderImage();
        SetIdentity(image, {"Ana", "Tester", "1980-02-01", "Testgrad", "F", "Test street 1", "12345678903",
                            "Kestrona Test", "Quality", "Engineer", "REF-0001", "Volunteer", "HRV"});
        const Vcard::Bytes portrait = Portrait(300, 400);
        SetPicture(image, portrait);
        WindowBench bench;
        QVERIFY(Load(bench, image));

        QCOMPARE(bench.LabelText("lReaderName"), QString::fromStdString(ReaderA));
        QCOMPARE(bench.LabelText("lCardAtr"), QString::fromStdString(DovEidAtr));
        QCOMPARE(bench.LabelText("lCardNumber"), QString("E1000001"));
        QCOMPARE(bench.LabelText("lIssueDate"), ShortDate(2024, 3, 15));
        QCOMPARE(bench.LabelText("lExpirationDate"), ShortDate(2034, 3, 14));
        QCOMPARE(bench.LabelText("lIssuer"), QString("Kestrona Test Issuer"));
        QCOMPARE(bench.LabelText("lIssuingState"), QString("HRV"));
        QCOMPARE(bench.LabelText("lCardVersion"), QString("3.2.0.7 IAS"));
        const QString serial = bench.LabelText("lCardSerialNumber");
        QVERIFY(QRegularExpression("^[0-9A-F]+$").match(serial).hasMatch());
        const QString uuid = bench.LabelText("lCardUUID");
        QVERIFY(uuid == "N/A" || (!uuid.isEmpty() && uuid == uuid.toUpper()));

        QCOMPARE(bench.EditText("leFirstName"), QString("Ana"));
        QCOMPARE(bench.EditText("leLastName"), QString("Tester"));
        QCOMPARE(bench.EditText("leBirthDate"), ShortDate(1980, 2, 1));
        QCOMPARE(bench.EditText("leGender"), QString("F"));
        QCOMPARE(bench.EditText("leOib"), QString("12345678903"));
        QCOMPARE(bench.EditText("leResidence"), QString("Test street 1"));
        QCOMPARE(bench.EditText("leNationality"), QString("HRV"));
        QCOMPARE(bench.EditText("leAdditional"), QString("Volunteer"));
        QVERIFY(Visible(bench, "leAdditional") && Visible(bench, "lAdditionalTitle"));
        QVERIFY(Visible(bench, "leResidence") && Visible(bench, "lResidenceTitle"));

        const QPixmap picture = bench.Find<QLabel>("lPicture")->pixmap();
        QCOMPARE(picture.width(), 142);
        QVERIFY(Visible(bench, "framePicture"));
        const QString size =
            QString::fromStdString(Dov::Ziruvorozo::Terminal::ToString(double(portrait.size()) / 1024, 2)) + " KB";
        QCOMPARE(bench.LabelText("lPictureSize"), size);
        // The card was read inside the profile's own secure channel, and released.
        QVERIFY(bench.cards[ReaderA]->ProtectedCommandCount() > 0);
        QCOMPARE(FakePcsc::TransactionHolder(ReaderA), SCARDHANDLE(0));
        // Filling the fields is no edit of the card's record.
        QVERIFY(!bench.Find<QAction>("actionPersonalizeCard")->isEnabled());
    }

    // A reload is the view's, not the holder's edit: switching the language
    // with a card shown reloads its view, and a birth date of 2005 shown with
    // a two-digit year must not come back as 1905. The card's record stays as
    // read: a change of it enables "Personalize Card" at once (the reload's
    // status refresh may disable it again), so the command is never enabled
    // on the way. A real edit still enables it, and it stands out then.
    void languageSwitchIsNoEdit()
    {
        QCOMPARE(QLocale::system().dateFormat(QLocale::ShortFormat).count('y'), 2);
        auto image = HolderImage();
        SetIdentity(image, {"Ana", "Tester", "2005-02-01", "Testgrad", "F", "Test street 1", "12345678903",
                            "Kestrona Test", "Quality", "Engineer", "REF-0001", "", "HRV"});
        WindowBench bench;
        QVERIFY(Load(bench, image));
        auto* personalize = bench.Find<QAction>("actionPersonalizeCard");
        QVERIFY(!personalize->isEnabled());
        QStringList recordChanged;
        QString language;
        QObject::connect(personalize, &QAction::enabledChanged, [&](bool enabled) {
            if (enabled)
                recordChanged << language;
        });

        for (const char* switchTo : {"actionCroatian", "actionEnglish"}) {
            language = switchTo;
            bench.Find<QAction>(switchTo)->trigger();
            WindowBench::Settle();
            QVERIFY(bench.Idle());
            QCOMPARE(bench.EditText("leBirthDate"), ShortDate(2005, 2, 1));
            QVERIFY(!personalize->isEnabled());
        }
        QCOMPARE(recordChanged, QStringList());

        bench.Find<QLineEdit>("leFirstName")->setText("Ivana");
        QVERIFY(personalize->isEnabled());
        QCOMPARE(bench.BoldNotFollowingEnabled(), QStringList());
    }

    // Empty card texts show N/A, dates that are not "yyyy-MM-dd" nothing,
    // and a picture without bytes the placeholder with "0 KB".
    void emptyAndMalformedTexts()
    {
        auto image = HolderImage();
        SetCardInfo(image, {"", "2024-3-15", "", "", ""});
        SetIdentity(image, {"Ana", "Tester", "", "", "", "", "", "", "", "", "", "", ""});
        SetPicture(image, {});
        WindowBench bench;
        QVERIFY(Load(bench, image));
        QCOMPARE(bench.LabelText("lCardNumber"), QString("N/A"));
        QCOMPARE(bench.LabelText("lIssueDate"), QString());
        QCOMPARE(bench.LabelText("lExpirationDate"), QString("N/A"));
        QCOMPARE(bench.LabelText("lIssuer"), QString("N/A"));
        QCOMPARE(bench.LabelText("lIssuingState"), QString("N/A"));
        QCOMPARE(bench.EditText("leBirthDate"), QString());
        // The eID profile shows the residence field, empty; an empty
        // additional text keeps its field hidden.
        QVERIFY(Visible(bench, "leResidence"));
        QCOMPARE(bench.EditText("leResidence"), QString());
        QVERIFY(!Visible(bench, "leAdditional"));
        QVERIFY(Visible(bench, "framePicture"));
        QCOMPARE(bench.LabelText("lPictureSize"), QString("0 KB"));
        QCOMPARE(bench.Find<QLabel>("lPicture")->pixmap().toImage(),
                 QPixmap(":/Holmbrook/Images/Delete_32.png").toImage());
        QVERIFY(bench.boxes.boxes.empty());
    }

    // Picture bytes that no image reader takes hide the picture frame and
    // are not reported.
    void unreadablePictureHidesTheFrame()
    {
        auto image = HolderImage();
        SetPicture(image, Vcard::Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0x02, 0x03});
        WindowBench bench;
        QVERIFY(Load(bench, image));
        QVERIFY(!Visible(bench, "framePicture"));
        QCOMPARE(bench.EditText("leFirstName"), QString("Ana"));
        QVERIFY(bench.boxes.boxes.empty());
    }

    // A blank chip (no card-information record) right after a personalised
    // card loads as "Not Configured" without an error.
    void blankCardAfterAPersonalisedOne()
    {
        WindowBench bench;
        QVERIFY(Load(bench, HolderImage()));
        QCOMPARE(bench.LabelText("lCardStatusIconText"), QString("Activated"));
        FakePcsc::RemoveCard(ReaderA);
        QVERIFY(QTest::qWaitFor([&] { return !bench.Entry(ReaderA)->isChecked(); }, HangMs));
        bench.Insert(ReaderA, Vcard::MakeBlankImage());
        QVERIFY(bench.WaitLoaded(ReaderA));
        QCOMPARE(bench.LabelText("lCardStatusIconText"), QString("Not Configured"));
        QCOMPARE(bench.EnabledCommands(), QStringList({"actionImportData", "actionInitializeCard"}));
        QVERIFY(bench.boxes.boxes.empty());
    }

    // A card whose data cannot be read ends the load with the one message,
    // and the window is usable again.
    void unreadableCardReportsTheLoadError()
    {
        auto image = HolderImage();
        RemoveFile(image, "CD00", 0xCD01);
        WindowBench bench;
        QVERIFY(Load(bench, image));
        QCOMPARE(bench.boxes.boxes.size(), std::size_t(1));
        QCOMPARE(bench.boxes.boxes[0].title, QString("Error"));
        QCOMPARE(bench.boxes.boxes[0].text,
                 QString("Error loading data. Please reinsert the card into reader."));
        QVERIFY(bench.window->isEnabled());
        QCOMPARE(FakePcsc::TransactionHolder(ReaderA), SCARDHANDLE(0));
        QVERIFY(bench.window->close());
    }
};

QTEST_MAIN(WindowCardViewTest)
#include "WindowCardViewTest.moc"
