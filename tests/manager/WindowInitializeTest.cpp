// Card initialisation through the main window over the scripted PC/SC
// service: a boot-loader chip of the virtual card becomes an eID chip with
// its applet installed, from CAP files made here; the failures end in the
// error box with the card released and, where the packages cannot be read,
// untouched.
#include "tests/manager/AppletPackages.h"
#include "tests/manager/WindowBench.h"

#include "tests/Terminal/Support/CapArchive.h"
#include "tests/vcard/FamilyImages.h"

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <atomic>
#include <functional>

using namespace ManagerTesting;
namespace Cap = Dov::Ziruvorozo::Terminal::Testing;

namespace {

const QString Failed = "<p>Card initialization failed.</p><p>Please try the action again.\n"
                       "If the error persist please contact your System Administrator.</p>";
const QString Done = "The card has been successfully initialized.";

const std::string CardManagerKey = "9C3E71A0D54B28F6E1B7035A9D6C42E8";
const std::string HistoricalBytes = "0F2249E0177552AFF612259311070399";

Vcard::Bytes Hex(const std::string& text)
{
    return Vcard::BytesOfHex(text);
}

// The boot-loader chip alone in the first reader, loaded by the window.
std::shared_ptr<Vcard::VirtualCard> InsertChip(WindowBench& bench, const Vcard::CardImage& image)
{
    FakePcsc::AddReader(ReaderA);
    auto card = bench.Insert(ReaderA, image, DovEidBaseAtr);
    bench.Open();
    if (!bench.WaitLoaded(ReaderA))
        return nullptr;
    return card;
}

// Runs "Initialize Card" and answers the applet-directory dialog with
// `folder` (Ok), or cancels it; returns when the window is idle again.
bool Initialize(WindowBench& bench, const QString& folder, bool accept = true)
{
    QAction* command = bench.window->findChild<QAction*>("actionInitializeCard");
    if (command == nullptr || !command->isEnabled())
        return false;
    bool shown = false;
    WhenShown([&] {
        auto* dialog = bench.window->findChild<QDialog*>("InitDialog");
        if (dialog == nullptr || !dialog->isVisible() || !dialog->isEnabled())
            return;
        shown = true;
        dialog->findChild<QLineEdit*>("leAppletDirectory")->setText(folder);
        dialog->findChild<QPushButton*>(accept ? "bOk" : "bCancel")->click();
    });
    command->trigger();
    const bool idle = QTest::qWaitFor(
        [&] {
            QThreadPool::globalInstance()->waitForDone(10);
            return bench.window->isEnabled() && QThreadPool::globalInstance()->activeThreadCount() == 0;
        },
        HangMs);
    WindowBench::Settle();
    return shown && idle;
}

QStringList Texts(const MessageBoxCatcher& boxes)
{
    QStringList texts;
    for (const auto& box : boxes.boxes)
        texts << box.text;
    return texts;
}

const Vcard::ChipState& Chip(const Vcard::CardImage& snapshot)
{
    static const Vcard::ChipState none;
    return snapshot.chip ? *snapshot.chip : none;
}

} // namespace

class WindowInitializeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { NameTestApplication(); }

    // The whole road: boot loader, packages, applet, card manager off, and
    // the card shown again with its applet waiting for its configuration.
    void initialisesABootLoaderChip()
    {
        WindowBench bench;
        const auto card = InsertChip(bench, Vcard::MakeBootLoaderImage());
        QVERIFY(card);
        QCOMPARE(bench.LabelText("lCardStatusIconText"), QString("Not Installed"));
        const PackageFolder packages;

        QVERIFY(Initialize(bench, packages.Folder()));
        QCOMPARE(Texts(bench.boxes), QStringList{Done});
        QCOMPARE(bench.boxes.boxes.front().icon, QMessageBox::Information);

        const auto snapshot = card->Snapshot();
        const auto& chip = Chip(snapshot);
        for (const auto& key : chip.cardManagerKeys)
            QCOMPARE(key, Hex(CardManagerKey));
        QCOMPARE(chip.coldHistorical, Hex(HistoricalBytes));
        QCOMPARE(chip.warmHistorical, Hex(HistoricalBytes));
        QVERIFY(chip.coldIo.empty() && chip.warmIo.empty());
        QVERIFY(chip.isProtected);
        QVERIFY(!chip.fused);
        QCOMPARE(chip.packages.size(), std::size(PackageFiles));
        for (std::size_t i = 0; i < chip.packages.size(); ++i)
            QCOMPARE(chip.packages[i].aid, Cap::AsciiBytes(PackageFiles[i].name));
        QCOMPARE(chip.instance, Hex(AppletAid));
        QVERIFY(chip.cardManagerDisabled);
        QCOMPARE(int(snapshot.appletStatus), 1);
        // The eID family's historical bytes in the answer to reset; the chip
        // computes the check byte after them.
        const auto atr = card->Atr();
        const auto eid = Hex(DovEidAtr);
        QCOMPARE(atr.size(), eid.size());
        QVERIFY(std::equal(eid.begin(), eid.end() - 1, atr.begin()));

        // The re-read card, released.
        QCOMPARE(bench.LabelText("lCardStatusIconText"), QString("Not Configured"));
        QCOMPARE(FakePcsc::TransactionHolder(ReaderA), SCARDHANDLE(0));
        QVERIFY(bench.window->isEnabled());
    }

    void cancellingStartsNothing()
    {
        WindowBench bench;
        const auto card = InsertChip(bench, Vcard::MakeBootLoaderImage());
        QVERIFY(card);
        const auto before = card->CommandCount();
        const PackageFolder packages;
        QVERIFY(Initialize(bench, packages.Folder(), false));
        QVERIFY(bench.boxes.boxes.empty());
        QCOMPARE(card->CommandCount(), before);
        QVERIFY(bench.window->isEnabled());
        QCOMPARE(bench.LabelText("lCardStatusIconText"), QString("Not Installed"));
    }

    // Each failure: the error box, the card released, and the chip as far
    // as the initialisation got (not touched at all when a package cannot be
    // read).
    void failures_data()
    {
        QTest::addColumn<QString>("row");
        QTest::newRow("missing folder") << "missing folder";
        QTest::newRow("missing package") << "missing package";
        QTest::newRow("damaged package") << "damaged package";
        QTest::newRow("compressed package") << "compressed package";
        QTest::newRow("wrong transport key") << "wrong transport key";
        QTest::newRow("package refused by the card") << "package refused";
        QTest::newRow("card removed while loading") << "card removed";
    }

    void failures()
    {
        QFETCH(QString, row);
        auto image = Vcard::MakeBootLoaderImage();
        if (row == "wrong transport key")
            image.chip->transportKey = Hex("00112233445566778899AABBCCDDEEFF");

        WindowBench bench;
        const auto card = InsertChip(bench, image);
        QVERIFY(card);
        const PackageFolder packages([&](const QString& folder) {
            const std::string util = (folder + "/util.cap").toStdString();
            const std::string iasecc = (folder + "/iasecc.cap").toStdString();
            if (row == "missing package")
                QFile::remove(folder + "/util.cap");
            if (row == "damaged package")
                Cap::WriteFile(util, Cap::AsciiBytes("PK\x03\x04 cut short"));
            if (row == "compressed package") {
                auto entries = PackageEntries(2);
                entries[2].method = 8;
                Cap::WriteFile(util, Cap::ZipArchive(entries));
            }
            if (row == "package refused") {
                // The reader takes it; the card finds no package header in it.
                auto entries = PackageEntries(3);
                for (auto& entry : entries)
                    if (QString::fromStdString(entry.name).endsWith("/Header.cap"))
                        entry.data[3] ^= 0xFF;
                Cap::WriteFile(iasecc, Cap::ZipArchive(entries));
            }
        });
        // Counted on the task's thread; the hook goes before the count.
        std::atomic<int> loads{0};
        const struct HookScope {
            ~HookScope() { FakePcsc::SetCallHook(nullptr); }
        } hookScope;
        if (row == "card removed") {
            // Out in the middle of the second package: after the LOAD that
            // the third LOAD command of the initialisation carried (the
            // packages take two each), before the next command.
            FakePcsc::SetCallHook([&loads](FakePcsc::Call call) {
                if (call != FakePcsc::Call::Transmit)
                    return;
                const auto sent = FakePcsc::Sent();
                if (!sent.empty() && sent.back().size() > 1 && sent.back()[0] == 0x80 && sent.back()[1] == 0xE8 &&
                    ++loads == 3)
                    FakePcsc::RemoveCard(ReaderA);
            });
        }
        const auto before = card->CommandCount();
        const QString folder = row == "missing folder" ? packages.Folder() + "/no-such-folder" : packages.Folder();

        QVERIFY(Initialize(bench, folder));
        QCOMPARE(Texts(bench.boxes), QStringList{Failed});
        QCOMPARE(bench.boxes.boxes.front().icon, QMessageBox::Critical);
        QCOMPARE(bench.boxes.boxes.front().title, QString("Error"));
        QCOMPARE(FakePcsc::TransactionHolder(ReaderA), SCARDHANDLE(0));
        QVERIFY(bench.window->isEnabled());

        const auto snapshot = card->Snapshot();
        const auto& chip = Chip(snapshot);
        if (row == "missing folder" || row == "missing package" || row == "damaged package" ||
            row == "compressed package") {
            QCOMPARE(card->CommandCount(), before);
            QVERIFY(!chip.isProtected);
            QVERIFY(chip.cardManagerKeys[0].empty());
        } else if (row == "wrong transport key") {
            QVERIFY(!chip.isProtected);
            QVERIFY(chip.cardManagerKeys[0].empty());
        } else if (row == "package refused") {
            QVERIFY(chip.isProtected);
            QCOMPARE(chip.packages.size(), std::size_t(3));
            QVERIFY(chip.instance.empty());
            QVERIFY(!chip.cardManagerDisabled);
        } else if (row == "card removed") {
            QCOMPARE(chip.packages.size(), std::size_t(1));
            // The window follows the card out.
            QVERIFY(QTest::qWaitFor([&] { return !bench.Entry(ReaderA)->isEnabled(); }, HangMs));
            QVERIFY(bench.VisibleCommands().isEmpty());
        }
        if (row != "card removed" && row != "package refused") {
            // The chip answers as before: read again, it shows no applet.
            QMetaObject::invokeMethod(bench.window.get(), "LoadData", Q_ARG(QString, QString::fromStdString(ReaderA)));
            QVERIFY(QTest::qWaitFor([&] { return bench.window->isEnabled(); }, HangMs));
            WindowBench::Settle();
            QCOMPARE(bench.LabelText("lCardStatusIconText"), QString("Not Installed"));
            QCOMPARE(bench.boxes.boxes.size(), std::size_t(1));
        }
    }
};

QTEST_MAIN(WindowInitializeTest)
#include "WindowInitializeTest.moc"
