// The PIN and lock commands: the PIN dialog runs the change, unblocking and
// card unlock itself; the lock runs in a background task.
#include "manager/Holmbrook.h"
#include "manager/dialogs/QPinDialog.h"
#include "manager/operations/LockCard.h"
#include "manager/operations/ReadingSession.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace Manager = Dov::Ziruvorozo::Manager;

void Holmbrook::ChangePin(QString id)
{
    emit TaskStarting(id == QLatin1String("05") ? tr("Changing PUK...") : tr("Changing PIN..."));
    const std::string reference = id.toStdString();
    RunPinDialog([&reference](QPinDialog& dialog, const CardPtr& card) { dialog.Exec(card, reference); });
}

void Holmbrook::UnlockPin(QString id, QString pukId)
{
    emit TaskStarting(tr("Unlocking PIN..."));
    const std::string pin = id.toStdString();
    const std::string puk = pukId.toStdString();
    RunPinDialog([&pin, &puk](QPinDialog& dialog, const CardPtr& card) { dialog.Exec(card, pin, puk); });
}

void Holmbrook::UnlockCard()
{
    emit TaskStarting(tr("Unlocking card..."));
    RunPinDialog([](QPinDialog& dialog, const CardPtr& card) { dialog.Exec(card); });
}

void Holmbrook::RunPinDialog(const std::function<void(QPinDialog&, const CardPtr&)>& exec)
{
    try {
        const CardPtr card = CurrentCardOrThrow();
        QPinDialog dialog(this);
        // The busy state has disabled the window; the dialog is a window of
        // its own and takes the input.
        dialog.setEnabled(true);
        exec(dialog, card);
        // The dialog's card, while the window still shows it: the dialog's
        // event loop may have taken reader events meanwhile.
        if (dialog.result() == QDialog::Accepted && Shows(card)) {
            const Manager::ReadingSession session(*card, NoChannelText());
            RefreshStatus(card, true);
        }
    } catch (const std::exception& e) {
        // The dialog has shown what went wrong with the card operation; a
        // failed refresh shows in the next load.
        Log->Append(LogLevel::Error, std::string("Status not refreshed after the PIN dialog. ") + e.what());
    } catch (...) {
    }
    emit TaskFinished(false, QString(), QString());
}

void Holmbrook::LockCard()
{
    const ViewTicket asked = Ticket();
    if (!Confirm(tr("Confirm Card Locking"), tr("Are you sure you want to lock the card?")))
        return;
    // Announced before the task is queued, so the window is busy at once.
    emit TaskStarting(tr("Locking card..."));
    StartTask([this, ticket = Answered(asked), state = cardState]() mutable {
        bool locked = false;
        try {
            if (!ticket.card)
                throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
            Manager::LockCard(*ticket.card, [&] {
                locked = true;
                // The view follows the locked card while the task still runs:
                // the refresh may carry out the remote service's card actions,
                // whose calls must end before the window takes commands again.
                try {
                    RefreshStatusFor(ticket, ticket.card, state);
                } catch (const std::exception& e) {
                    // The card is locked; the view catches up on the next load.
                    Log->Append(LogLevel::Error, std::string("Status not refreshed after locking. ") + e.what());
                } catch (...) {
                    Log->Append(LogLevel::Error, "Status not refreshed after locking.");
                }
            });
        } catch (const std::exception& e) {
            Log->Append(LogLevel::Error, std::string("Card lock failed. ") + e.what());
        } catch (...) {
            Log->Append(LogLevel::Error, "Card lock failed.");
        }
        // Reported once, after the last card and service call of the task.
        if (locked)
            emit TaskFinished(false, QString(), tr("The card has been successfully locked."));
        else
            emit TaskFinished(true,
                              QStringLiteral("<p>") + tr("Card lock failed.") + QStringLiteral("</p><p>")
                                  + tr("Please try the action again.\nIf the error persist please contact your "
                                       "System Administrator.")
                                  + QStringLiteral("</p>"),
                              QString());
    });
}
