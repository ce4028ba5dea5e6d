#pragma once

// The window's card commands as the threaded window tests drive them: the
// cards they change, the files they read, and their dialogs answered as a
// user accepting them.

#include "tests/manager/AppletPackages.h"
#include "tests/manager/WindowBench.h"

#include "tests/Terminal/Profiles/Configuration/TestJob.h"
#include "tests/Terminal/Support/KeyFiles.h"
#include "tests/vcard/FamilyImages.h"

#include "manager/dialogs/QPersoDialog.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace ManagerTesting {

// The window, and the files its commands read.
struct CommandScene {
    WindowBench bench;
    QTemporaryDir files;
    std::optional<PackageFolder> packages;

    QString File(const char* name) const { return files.filePath(QString::fromLatin1(name)); }
};

// An activated health card; its additional slot holds a certificate and key
// the window may remove.
inline Vcard::CardImage ActivatedHealthCard()
{
    Vcard::CardImage image = Vcard::MakeCompleteImage(Vcard::CardFamily::DovEidHealth, Ca());
    image.appletStatus = 4;
    return image;
}

// The same with the additional slot emptied, which takes an import over the
// remote service's channel.
inline Vcard::CardImage HealthCardToImportInto()
{
    Vcard::CardImage image = ActivatedHealthCard();
    Vcard::CardFile* slot = FindFile(image.mf, "C000C003");
    slot->body.assign(slot->body.size(), 0);
    slot->body.at(0) = 0x03;
    return image;
}

// A corporate job file at `path`, its holder's picture a portrait (the
// sample's picture field holds placeholder bytes, which the import refuses).
inline std::unique_ptr<Dov::Ziruvorozo::Terminal::Testing::TestJob> WriteJobWithPortrait(const QString& path)
{
    auto job = Dov::Ziruvorozo::Terminal::Testing::SampleJob(Vcard::CardFamily::SorCorporate);
    const Vcard::Bytes portrait = Portrait(60, 80);
    job->Chip().Picture = job->Hex(Dov::Ziruvorozo::Terminal::bytes(portrait.begin(), portrait.end()));
    job->WriteFile(path.toStdString());
    return job;
}

// "Import Data" of the job file's first card; returns once the window has
// shown it.
inline void ImportJob(WindowBench& bench, const QString& path)
{
    WhenShown([&bench, path] {
        auto* dialog = bench.window->findChild<QPersoDialog*>();
        if (dialog == nullptr) {
            qWarning("no personalisation dialog");
            return;
        }
        dialog->LoadDataFile(path);
        dialog->findChild<QTableWidget*>("table")->setCurrentCell(0, 0);
        dialog->accept();
    });
    bench.Find<QAction>("actionImportData")->trigger();
    WindowBench::Settle();
}

// A PKCS#12 file at `path` under the password "secret": a fresh RSA key and
// its self-signed certificate.
inline void WriteHolderPkcs12(const QString& path)
{
    namespace Testing = Dov::Ziruvorozo::Terminal::Testing;
    const auto key = Testing::RsaKey(2048);
    Testing::WritePkcs12(path.toStdString(), "secret", key, Testing::SelfSigned(key, "Imported Holder"));
}

// "Initialize Card" with the applet directory `folder`; `whileAsked` runs
// while the directory dialog is up.
inline void InitializeWith(WindowBench& bench, const QString& folder, std::function<void()> whileAsked = {})
{
    WhenShown([&bench, folder, whileAsked] {
        auto* dialog = bench.window->findChild<QDialog*>("InitDialog");
        if (dialog == nullptr) {
            qWarning("no initialisation dialog");
            return;
        }
        if (whileAsked)
            whileAsked();
        dialog->findChild<QLineEdit*>("leAppletDirectory")->setText(folder);
        dialog->findChild<QPushButton*>("bOk")->click();
    });
    bench.Find<QAction>("actionInitializeCard")->trigger();
}

// A certificate import into the additional slot from the PKCS#12 file at
// `path`, its password typed; `whileAsked` runs while the file dialog is up,
// with the file chosen. Both dialogs run inside the click.
inline void ImportCertificateFrom(WindowBench& bench, const QString& path, std::function<void()> whileAsked = {})
{
    QObject answering;
    WhenVisible<QFileDialog>(&answering, [path, whileAsked](QFileDialog* dialog) {
        // Chosen first: once the dialog's name field has the focus, choosing
        // a file leaves the field as it is.
        dialog->selectFile(path);
        if (whileAsked)
            whileAsked();
        static_cast<QDialog*>(dialog)->accept();
    });
    WhenVisible<QInputDialog>(&answering, [](QInputDialog* dialog) {
        dialog->setTextValue("secret");
        dialog->accept();
    });
    bench.Find<QPushButton>("bAddCertBrowse")->click();
}

} // namespace ManagerTesting
