// Online card activation through the issuer's web service: the card is
// identified (check_card), the service sends the holder a code (start_card),
// the code brings the encrypted initial PIN (exec_card2), and the PIN
// dialog's activation mode sets the PINs; finish_card reports the finished
// activation and, after every card load, the card's status. Without the
// service the same PIN dialog runs offline, with the initial PIN typed.
#include "manager/Holmbrook.h"
#include "manager/ViewConversions.h"

#include "manager/InitialPin.h"
#include "manager/ViewProfiles.h"
#include "manager/dialogs/QActivationCodeDialog.h"
#include "manager/dialogs/QActivationInfoDialog.h"
#include "manager/dialogs/QPinDialog.h"
#include "manager/operations/CardReading.h"
#include "manager/operations/ReadingSession.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QUrl>

using Dov::Ziruvorozo::Terminal::AppletState;
using Dov::Ziruvorozo::Terminal::Card;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::TerminalException;
using Dov::Ziruvorozo::Terminal::WipeSecret;

namespace Manager = Dov::Ziruvorozo::Manager;

namespace {

// Where the holder of an eID card activates the mobile identity.
const char* const MobileIdentityPage = "https://quillon.kestrona.example/";


// The service's answers wrap their members in one object each; "result" is
// true only as the JSON value true.
bool Succeeded(const QJsonObject& answer)
{
    return answer.value(QStringLiteral("result")).toBool(false);
}

} // namespace

QJsonObject Holmbrook::CardMembers(const std::string& typeName, const Manager::CardInfoTexts& info,
                                   const Manager::IdentityTexts& identity)
{
    return QJsonObject{
        {QStringLiteral("card_type"), Utf8(typeName)},
        {QStringLiteral("card_serial"), Utf8(info.cardNumber)},
        {QStringLiteral("pin"), Utf8(identity.oib)},
        {QStringLiteral("pin_country"), Utf8(identity.nationality)},
    };
}

QJsonObject Holmbrook::CardMembers(Card& card)
{
    const Manager::CardInfoTexts info = Manager::ReadCardInfo(card);
    return CardMembers(card.GetTypeName(), info, Manager::ReadIdentity(card));
}

Holmbrook::CardPtr Holmbrook::ActivationCard() const
{
    CardPtr card = activationCard.lock();
    if (!Shows(card))
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    return card;
}

void Holmbrook::FailActivation(const QString& headline, bool resetDetails, QString hint)
{
    if (resetDetails)
        cardActTransDetails.reset();
    if (hint.isEmpty())
        hint = tr("Please try again.\nIf the error persist please contact your System Administrator.");
    emit TaskFinished(true, QStringLiteral("<p>") + headline + QStringLiteral("</p><p>") + hint + QStringLiteral("</p>"),
                      QString());
}

void Holmbrook::StartActivationProcess()
{
    emit TaskStarting(tr("Activating card..."));
    cardActTransDetails.reset();
    try {
        const CardPtr card = CurrentCardOrThrow();
        activationCard = card;
        QJsonObject body;
        {
            // The channel closes and the transaction ends before the request
            // goes out, on every path.
            const Manager::ReadingSession session(*card, NoChannelText());
            body = CardMembers(*card);
        }
        PostToIssuer(QStringLiteral("check_card"), body, &Holmbrook::CheckCardReply);
    } catch (const std::exception& e) {
        Log->Append(LogLevel::Error, std::string("Card not checked. ") + e.what());
        FailActivation(tr("Unable to check card."), false);
    } catch (...) {
        FailActivation(tr("Unable to check card."), false);
    }
}

void Holmbrook::CheckCardReply(QNetworkReply* reply)
{
    IssuerReply intake(reply);
    try {
        // The reply is of the checked card: another card is not activated
        // with it.
        ActivationCard();
        if (intake.Failed()) {
            // Said at once, but the activation goes on offline: its end ends
            // the task, which is reported once.
            Log->Append(LogLevel::Error, "Card check request failed; the card is activated offline.");
            ShowError(QStringLiteral("<p>") + tr("Card check request failed.") + QStringLiteral("</p><p>")
                      + tr("Fallback to offline activation.\nIf the error persist please contact your System "
                           "Administrator.")
                      + QStringLiteral("</p>"));
            ActivateCard(false, std::string());
            return;
        }
        const QJsonObject answer = intake.Member(QStringLiteral("checkCardResponse"));
        if (!Succeeded(answer)) {
            // The service does not activate this card online.
            ActivateCard(false, std::string());
            return;
        }
        auto& details = cardActTransDetails;
        details.actTrans = answer.value(QStringLiteral("act_trans")).toString();
        details.actMethodType = answer.value(QStringLiteral("act_method_type")).toString();
        details.actMethodDetails = answer.value(QStringLiteral("act_method_details")).toString();

        QActivationInfoDialog dialog(this);
        dialog.Exec(details.actMethodType, details.actMethodDetails);
        if (dialog.result() != QDialog::Accepted) {
            details.reset();
            emit TaskFinished(false, QString(), QString());
            return;
        }
        // The dialog's loop takes reader events: the card may have gone.
        ActivationCard();
        PostToIssuer(QStringLiteral("start_card"),
                     QJsonObject{{QStringLiteral("act_trans"), details.actTrans}, {QStringLiteral("lang"), language}},
                     &Holmbrook::StartCardReply);
    } catch (...) {
        FailActivation(tr("Invalid check card data received."));
    }
}

void Holmbrook::StartCardReply(QNetworkReply* reply)
{
    IssuerReply intake(reply);
    try {
        ActivationCard();
        if (intake.Failed()) {
            FailActivation(tr("Card activation start request failed."));
            return;
        }
        const QJsonObject answer = intake.Member(QStringLiteral("startCardResponse"));
        if (!Succeeded(answer)) {
            FailActivation(tr("Unable to send activation code."));
            return;
        }
        auto& details = cardActTransDetails;
        details.actExpire = QDateTime::fromString(answer.value(QStringLiteral("act_expire")).toString(),
                                                  QStringLiteral("dd.MM.yyyy hh:mm:ss"));

        QActivationCodeDialog dialog(this);
        dialog.Exec(details.actMethodDetails, details.actExpire);
        if (dialog.result() != QDialog::Accepted) {
            details.reset();
            emit TaskFinished(false, QString(), QString());
            return;
        }
        // As after the first dialog.
        ActivationCard();
        details.activationCode = dialog.code;
        // The service learns the code's digest, never the code.
        const QString value = QString::fromLatin1(
            QCryptographicHash::hash(details.activationCode.toLocal8Bit(), QCryptographicHash::Sha512).toHex());
        PostToIssuer(QStringLiteral("exec_card2"),
                     QJsonObject{{QStringLiteral("act_trans"), details.actTrans}, {QStringLiteral("value"), value}},
                     &Holmbrook::ExecCardReply);
    } catch (...) {
        FailActivation(tr("Invalid start card activation data received."));
    }
}

void Holmbrook::ExecCardReply(QNetworkReply* reply)
{
    IssuerReply intake(reply);
    std::string initialPin;
    try {
        // The checked card's identity decrypts its initial PIN.
        const CardPtr card = ActivationCard();
        if (intake.Failed()) {
            FailActivation(tr("Card validation request failed."));
            return;
        }
        const QJsonObject answer = intake.Member(QStringLiteral("execCardResponse"));
        if (!Succeeded(answer)) {
            FailActivation(tr("Invalid activation code."));
            return;
        }
        const std::string encrypted = answer.value(QStringLiteral("encryptedValue")).toString().toUtf8().toStdString();
        QJsonObject members;
        {
            const Manager::ReadingSession session(*card, NoChannelText());
            members = CardMembers(*card);
        }
        std::string code = cardActTransDetails.activationCode.toUtf8().toStdString();
        cardActTransDetails.activationCode.clear();
        try {
            initialPin = DecryptInitialPin(members.value(QStringLiteral("pin")).toString().toUtf8().toStdString(),
                                           members.value(QStringLiteral("card_serial")).toString().toUtf8().toStdString(),
                                           code, encrypted);
        } catch (...) {
            WipeSecret(code);
            throw;
        }
        WipeSecret(code);
    } catch (const std::exception& e) {
        Log->Append(LogLevel::Error, std::string("Activation code not validated. ") + e.what());
        FailActivation(tr("Unable to validate card."));
        return;
    } catch (...) {
        FailActivation(tr("Unable to validate card."));
        return;
    }
    ActivateCard(false, initialPin);
    WipeSecret(initialPin);
}

void Holmbrook::ActivateCard(bool standalone, std::string initialPin)
{
    if (standalone)
        emit TaskStarting(tr("Activating card..."));
    try {
        if (standalone)
            activationCard = CurrentCardOrThrow();
        const CardPtr card = ActivationCard();
        CardState state = cardState;
        bool accepted = false;
        {
            QPinDialog dialog(this);
            dialog.Exec(card, state.hasIdentificationPin, state.hasSignaturePin, state.hasPuk, initialPin);
            accepted = dialog.result() == QDialog::Accepted;
        }
        WipeSecret(initialPin);
        // The dialog's card as its own session reads it decides the report,
        // whatever the window shows meanwhile (the dialog's event loop takes
        // reader events); the status panel follows it while the window
        // still shows that card.
        CardStatus read;
        {
            const Manager::ReadingSession session(*card, NoChannelText());
            read = ReadStatus(card, state);
        }
        if (Shows(card))
            ShowStatus(read);
        ThrowIfUnknown(read);
        const AppletState status = read.state;
        if (accepted) {
            if (status == AppletState::Activated)
                SendFinishCardRequest(true);
            const ViewProfile* profile = ViewProfileOf(card->GetFamily().family, card->GetGeneration() == 2);
            if (profile != nullptr && profile->mobileIdentity) {
                const QString page = QString::fromLatin1(MobileIdentityPage);
                QMessageBox box(QMessageBox::Information, tr("Information"),
                                QStringLiteral("<p>") + tr("The card has been successfully activated!")
                                    + QStringLiteral("</p><p>")
                                    + tr("Please activate <b>Quillon</b> service. In case of issues with activation "
                                         "please try reinserting the card into reader.")
                                    + QStringLiteral("</p>") + QStringLiteral("<a href='%1'>%1</a>").arg(page),
                                QMessageBox::Open | QMessageBox::Cancel, this);
                if (box.exec() == QMessageBox::Open)
                    QDesktopServices::openUrl(QUrl(page));
            } else {
                QMessageBox box(QMessageBox::Information, tr("Information"),
                                QStringLiteral("<p>")
                                    + tr("The card has been successfully activated! Please reinsert the card into "
                                         "reader.")
                                    + QStringLiteral("</p>"),
                                QMessageBox::Ok, this);
                box.exec();
            }
        }
    } catch (const std::exception& e) {
        // The PIN dialog has reported its own failures.
        Log->Append(LogLevel::Error, std::string("Activation not finished. ") + e.what());
    } catch (...) {
    }
    WipeSecret(initialPin);
    emit TaskFinished(false, QString(), QString());
}

void Holmbrook::SendFinishCardRequest(bool transaction)
{
    try {
        if (transaction) {
            PostToIssuer(QStringLiteral("finish_card"),
                         QJsonObject{{QStringLiteral("act_trans"), cardActTransDetails.actTrans}});
            cardActTransDetails.reset();
            return;
        }
        // The card the load read, as it read it: the report asks no card.
        if (!cardState.currentCard || cardState.members.isEmpty())
            return;
        const AppletState status = cardState.appletStatus;
        QJsonObject body = cardState.members;
        body.insert(QStringLiteral("card_status"), status == AppletState::Locked      ? QStringLiteral("locked")
                                                   : status == AppletState::Activated ? QStringLiteral("activated")
                                                                                      : QStringLiteral("notActivated"));
        body.insert(QStringLiteral("platform"), platform);
        body.insert(QStringLiteral("version"), QString::fromStdString(version));
        body.insert(QStringLiteral("machine_id"), machineId);
        PostToIssuer(QStringLiteral("finish_card"), body);
    } catch (const std::exception& e) {
        // A report that cannot be made is left out; the card works as before.
        Log->Append(LogLevel::Error, std::string("Card status not reported. ") + e.what());
    } catch (...) {
    }
}
