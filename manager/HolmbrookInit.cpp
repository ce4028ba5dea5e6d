// Card initialisation: the applet directory asked for on the GUI thread, then
// a task that sets up the blank chip (Manager::InitializeCard: boot loader,
// the four applet packages, the applet instance, the card manager off) and
// shows the re-read card.
#include "manager/Holmbrook.h"
#include "manager/dialogs/QInitDialog.h"
#include "manager/operations/InitializeCard.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/Log.h"

#include <QDialog>

#include <string>

using Dov::Ziruvorozo::Terminal::LogLevel;

namespace Manager = Dov::Ziruvorozo::Manager;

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
        const CardStateLock lock(*this);
        const CardPtr card = CurrentCardOrThrow();
        const std::string readerName = card->GetName();
        const CardPtr initialized = Manager::InitializeCard(
            card, appletDirectory.toUtf8().toStdString(), [this, &readerName] { return ResetCurrentCard(readerName); });
        QMetaObject::invokeMethod(this, "LoadData", Qt::AutoConnection,
                                  Q_ARG(QString, QString::fromStdString(initialized->GetName())));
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
