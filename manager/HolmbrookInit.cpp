// Card initialisation: the applet directory asked for on the GUI thread, then
// a task that sets up the blank chip (Manager::InitializeCard: boot loader,
// the four applet packages, the applet instance, the card manager off) and
// shows the re-read card.
#include "manager/Holmbrook.h"
#include "manager/dialogs/QInitDialog.h"
#include "manager/operations/InitializeCard.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QDialog>

#include <string>

using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace Manager = Dov::Ziruvorozo::Manager;

void Holmbrook::InitializeCard()
{
    const ViewTicket asked = Ticket();
    try {
        emit TaskStarting(tr("Initializing card..."));
        // The busy window has disabled its dialogs with it.
        initDialog->setEnabled(true);
        if (initDialog->exec() != QDialog::Accepted) {
            emit TaskFinished(false, QString(), QString());
            return;
        }
        const QString appletDirectory = initDialog->GetAppletDirectory();
        StartTask([this, ticket = Answered(asked), appletDirectory] { RunInitialization(ticket, appletDirectory); });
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

void Holmbrook::RunInitialization(ViewTicket ticket, const QString& appletDirectory)
{
    bool failed = false;
    try {
        if (!ticket.card)
            throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
        Manager::InitializeCard(ticket.card, appletDirectory.toUtf8().toStdString(), [this, &ticket] {
            ResetCard(ticket);
            return ticket.card;
        });
        // The set-up chip is shown as it now reads, unless the window has
        // gone on to another card meanwhile.
        ReloadFor(ticket);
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
