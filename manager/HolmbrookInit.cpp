// Card initialisation: the applet directory asked for on the GUI thread, then
// a task that sets up the blank chip's boot loader, loads the four applet
// packages, installs the applet instance, switches the card manager off and
// shows the re-read card.
#include "manager/Holmbrook.h"
#include "manager/CardLibrary/SecureChannelScope.h"
#include "manager/dialogs/QInitDialog.h"

#include "Terminal/Card/CapFile.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardManager.h"
#include "Terminal/Card/CardTransaction.h"
#include "Terminal/Card/ChipCommands.h"
#include "Terminal/Card/GlobalPlatform.h"
#include "Terminal/Foundation/ChipKeys.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/WinSCard/CardReader.h"

#include <QDialog>

#include <string>
#include <vector>

using Dov::Ziruvorozo::Terminal::bytes;
using Dov::Ziruvorozo::Terminal::CardManager;
using Dov::Ziruvorozo::Terminal::CardTransaction;
using Dov::Ziruvorozo::Terminal::ChipKeys;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::SecureChannelScope;
using Dov::Ziruvorozo::Terminal::SecureChannelType;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace {

// The answer to reset of an initialised card, cold and warm alike: the count
// of historical bytes (15), then the bytes.
const char* const HistoricalBytes = "0F2249E0177552AFF612259311070399";
// A0 00 00 05 01 and "iasecc.app": the applet and its one instance.
const char* const AppletAid = "A0000005016961736563632E617070";

struct Package {
    const char* file;
    const char* aid; // the package name in ASCII
};

// In load order: each package imports the ones before it.
const Package Packages[] = {
    {"sdosystem.cap", "7175766373646F73797374656D"},     // quvcsdosystem
    {"filesystem.cap", "7175766366696C6573797374656D"}, // quvcfilesystem
    {"util.cap", "717576637574696C"},                   // quvcutil
    {"iasecc.cap", "717576696173656363"},               // quviasecc
};
const char* const AppletPackageAid = "717576696173656363";

// Secure-channel type 1: the first-generation base profile of a blank chip
// records it without opening a channel.
constexpr auto ChipChannel = static_cast<SecureChannelType>(1);

struct LoadFile {
    bytes image;
    std::string aid;
};

} // namespace

void Holmbrook::InitializeCard()
{
    try {
        emit TaskStarting(tr("Initializing card..."));
        // The busy window has disabled its dialogs with it.
        initDialog->setEnabled(true);
        if (initDialog->exec() != QDialog::Accepted) {
            emit TaskFinished(false, QString(), QString());
            return;
        }
        const QString appletDirectory = initDialog->GetAppletDirectory();
        StartTask([this, appletDirectory] { RunInitialization(appletDirectory); });
    } catch (const std::exception& e) {
        Log->Append(LogLevel::Error, std::string("Card initialization not started. ") + e.what());
        emit TaskFinished(true, InitializationFailedMessage(), QString());
    } catch (...) {
        Log->Append(LogLevel::Error, "Card initialization not started.");
        emit TaskFinished(true, InitializationFailedMessage(), QString());
    }
}

QString Holmbrook::InitializationFailedMessage() const
{
    return QStringLiteral("<p>") + tr("Card initialization failed.") + QStringLiteral("</p><p>") +
           tr("Please try the action again.\nIf the error persist please contact your System Administrator.") +
           QStringLiteral("</p>");
}

void Holmbrook::RunInitialization(const QString& appletDirectory)
{
    bool failed = false;
    try {
        std::unique_lock<std::recursive_mutex> lock(mutex);
        InitializeCurrentCard(appletDirectory);
    } catch (const std::exception& e) {
        failed = true;
        Log->Append(LogLevel::Error, std::string("Card initialization failed. ") + e.what());
    } catch (...) {
        failed = true;
        Log->Append(LogLevel::Error, "Card initialization failed.");
    }
    if (failed)
        emit TaskFinished(true, InitializationFailedMessage(), QString());
    else
        emit TaskFinished(false, QString(), tr("The card has been successfully initialized."));
}

void Holmbrook::InitializeCurrentCard(const QString& appletDirectory)
{
    CardPtr card = CurrentCardOrThrow();
    const std::string readerName = card->GetName();

    // Every package is read before the chip is touched: a wrong directory or
    // a damaged package leaves the chip as it was, not set up halfway.
    std::vector<LoadFile> loadFiles;
    for (const Package& package : Packages) {
        const QString path = appletDirectory + QLatin1Char('/') + QLatin1String(package.file);
        loadFiles.push_back({Dov::Ziruvorozo::Terminal::LoadCap(path.toUtf8().toStdString()), package.aid});
    }
    const ChipKeys keys;

    {
        // The boot loader: root applet, keys, answer to reset, protection.
        CardTransaction transaction(*card);
        const auto manager = card->Get<CardManager>("");
        if (!manager)
            throw TerminalException(ErrorCode::InvalidState, "Card manager not found.");
        manager->InitializeChip(keys.TransportKey, keys.CardManagerKey, keys.CardManagerKey, keys.CardManagerKey,
                                HistoricalBytes, HistoricalBytes, std::string(), std::string(), false);
    }
    card = ResetCurrentCard(readerName);

    {
        // The card manager of the set-up chip: packages, applet, and off.
        CardTransaction transaction(*card);
        SecureChannelScope channel(*card, ChipChannel);
        const auto manager = card->Get<CardManager>("");
        if (!manager)
            throw TerminalException(ErrorCode::InvalidState, "Card manager not found.");
        const auto handler = manager->GetCommandHandler();
        for (const LoadFile& loadFile : loadFiles)
            Dov::Ziruvorozo::Terminal::LoadApplet(*handler, loadFile.image, loadFile.aid);
        manager->InstallApplet(AppletPackageAid, AppletAid, AppletAid);
        Dov::Ziruvorozo::Terminal::DisableCardManager(*handler);
    }
    card = ResetCurrentCard(readerName);

    QMetaObject::invokeMethod(this, "LoadData", Qt::AutoConnection,
                              Q_ARG(QString, QString::fromStdString(card->GetName())));
}
