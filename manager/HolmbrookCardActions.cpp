// The card actions that the remote card-authentication service holds for a
// card, ordered by an issuing office: the window announces the check, lets
// Manager::ExecuteCardActions carry them out (the unlock, with its PIN
// letter printed here) and shows how the run ended.
#include "manager/Holmbrook.h"
#include "manager/operations/ExecuteCardActions.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardFamily.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QCoreApplication>

using Dov::Ziruvorozo::Terminal::AppletState;
using Dov::Ziruvorozo::Terminal::DescribeFamily;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::RemoteService;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace Manager = Dov::Ziruvorozo::Manager;

namespace {

QString BusyText(RemoteService service)
{
    return service == RemoteService::Pel ? QCoreApplication::translate("Holmbrook", "Synchronizing Data with CMS...")
                                         : QCoreApplication::translate("Holmbrook", "Synchronizing Data with RA...");
}

QString Paragraph(const QString& text)
{
    return QStringLiteral("<p>") + text + QStringLiteral("</p>");
}

} // namespace

bool Holmbrook::ExecuteCardActions(QString cardName, QString cardNumber)
{
    return RunCardActions(cardState.currentCard, cardState.appletStatus, cardName, cardNumber);
}

bool Holmbrook::RunCardActions(const CardPtr& card, AppletState shownState, const QString& cardName,
                               const QString& cardNumber)
{
    // The family of the card's type names the service that holds its actions;
    // without the service's settings there is nothing to ask.
    const RemoteService service = DescribeFamily(cardName.toStdString()).remoteService;
    if (!Manager::HasCardActionService(service))
        return false;

    emit TaskStarting(BusyText(service));
    // The check reports its own end once, on every path, after its last
    // service call; the operation that refreshed the status stays busy until
    // it reports its own.
    struct CheckEnd {
        Holmbrook& window;
        ~CheckEnd() { emit window.TaskFinished(false, QString(), QString()); }
    } checkEnd{*this};
    bool executed = false;
    try {
        if (!card)
            throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
        const Manager::CardActionsView view{
            [this](const ZARUraRiruzod::cardActionRequest& request, const std::string& actionId,
                   const std::string& pin) { return PrintUnlockForm(request, actionId, pin); },
            [this] {
                QMetaObject::invokeMethod(
                    this, "ShowInformation", Qt::AutoConnection,
                    Q_ARG(QString,
                          QCoreApplication::translate("Holmbrook", "The card has been successfully unlocked.")));
            },
            QCoreApplication::translate("Holmbrook",
                                        "The PIN letter could not be printed, so the card unlock is not confirmed.")
                .toStdString()};
        Manager::ExecuteCardActions(*card, service, cardNumber.toUtf8().toStdString(), shownState, view,
                                    executed);
    } catch (const std::exception& e) {
        Log->Append(LogLevel::Error, std::string("Execute card actions failed. ") + e.what());
        // A card taken out ends the run quietly, as it ends every operation.
        const auto* terminal = dynamic_cast<const TerminalException*>(&e);
        if (terminal == nullptr || terminal->code != ErrorCode::CardRemoved) {
            const QString text
                = Paragraph(QCoreApplication::translate("Holmbrook", "The card actions of the service failed."))
                  + Paragraph(QString::fromUtf8(e.what()).toHtmlEscaped())
                  + Paragraph(QCoreApplication::translate(
                      "Holmbrook",
                      "Please try the action again.\nIf the error persist please contact your System Administrator."));
            QMetaObject::invokeMethod(this, "ShowError", Qt::AutoConnection, Q_ARG(QString, text));
        }
    }
    return executed;
}
