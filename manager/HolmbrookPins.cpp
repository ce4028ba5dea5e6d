// The PIN and lock commands: the PIN dialog runs the change, unblocking and
// card unlock itself; the lock runs in a background task.
#include "manager/Holmbrook.h"
#include "manager/dialogs/QPinDialog.h"
#include "manager/operations/LockCard.h"
#include "manager/operations/ReadingSession.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/Log.h"

using Dov::Ziruvorozo::Terminal::LogLevel;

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
        if (dialog.result() == QDialog::Accepted) {
            // The window's lock before the card's session (lock order).
            const CardStateLock state(*this);
            if (const CardPtr changed = state->currentCard) {
                const Manager::ReadingSession session(*changed, NoChannelText());
                RefreshStatus(changed, true);
            }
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
    if (!Confirm(tr("Confirm Card Locking"), tr("Are you sure you want to lock the card?")))
        return;
    // Announced before the task is queued, so the window is busy at once.
    emit TaskStarting(tr("Locking card..."));
    StartTask([this] {
        bool locked = false;
        try {
            // The card and the state its refresh starts from are taken under
            // the mutex, which the lock's card work does not hold: inside the
            // card's session the mutex may not be taken (lock order).
            CardPtr card;
            DeferredStatus status;
            {
                const CardStateLock state(*this);
                card = CurrentCardOrThrow();
                status.state = *state;
            }
            Manager::LockCard(*card, [&] {
                locked = true;
                // The view follows the locked card while the task still runs:
                // the refresh may carry out the remote service's card actions,
                // whose calls must end before the window takes commands again.
                try {
                    RefreshStatusDeferred(card, status);
                } catch (const std::exception& e) {
                    // The card is locked; the view catches up on the next load.
                    Log->Append(LogLevel::Error, std::string("Status not refreshed after locking. ") + e.what());
                } catch (...) {
                    Log->Append(LogLevel::Error, "Status not refreshed after locking.");
                }
            });
            // What the refresh changed, up to a failure, shows once the card's
            // session has ended, on the window that still shows this card.
            ShowDeferredStatus(card, status);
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
