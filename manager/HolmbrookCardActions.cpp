// The card actions that the remote card-authentication service holds for a
// card, ordered by an issuing office: fetched one by one when the status
// panel is refreshed, carried out, and each confirmed to the service with its
// result. The one action carried out is the unlock: the identification PIN
// gets a new value and the applet goes back to "Not Activated"; for every
// card but the Pel corporate card the new value comes from the service and
// reaches the holder on the PIN letter.
#include "manager/CardActionSettings.h"
#include "manager/Holmbrook.h"

#include "Cas/SecureChannelWS.h"
#include "Cas/ZARUraRiruzodH.h"
#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/LockingPins.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/Config.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QCoreApplication>

#include <algorithm>
#include <set>

using Dov::Ziruvorozo::Cas::MakeSecureChannelWS;
using Dov::Ziruvorozo::Cas::SecureChannelWS;
using Dov::Ziruvorozo::Terminal::AppletStatus;
using Dov::Ziruvorozo::Terminal::BlockLockingPins;
using Dov::Ziruvorozo::Terminal::bytes;
using Dov::Ziruvorozo::Terminal::Card;
using Dov::Ziruvorozo::Terminal::Config;
using Dov::Ziruvorozo::Terminal::ConfigPel;
using Dov::Ziruvorozo::Terminal::Encoding;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::Pin;
using Dov::Ziruvorozo::Terminal::SecureChannelType;
using Dov::Ziruvorozo::Terminal::TerminalException;
using Dov::Ziruvorozo::Terminal::WipeSecret;

namespace {

constexpr std::uint8_t NotActivated = 3;
constexpr std::uint8_t Locked = 5;

// Action types of the service.
constexpr std::uint8_t NoAction = 0;
constexpr std::uint8_t UnlockAction = 1;

// The most actions one check carries out: each unlock writes a PIN and prints
// a letter, so a service that keeps answering cannot make that go on without
// end. What is left waits for the next check.
constexpr int MaxCardActionsPerCheck = 3;

// Results confirmed to the service.
constexpr std::uint8_t Executed = 0;
constexpr std::uint8_t UnexpectedStatus = 1;
constexpr std::uint8_t NotExecuted = 3;

// Which remote-service settings serve a card type; none for the others.
enum class Service { None, Main, Pel };

Service ServiceOf(const QString& cardName)
{
    if (cardName == QLatin1String("PelCorporateCard"))
        return Service::Pel;
    if (cardName == QLatin1String("SorCorporateCard") || cardName == QLatin1String("TavCorporateCard")
        || cardName == QLatin1String("KestronaGen2Card"))
        return Service::Main;
    return Service::None;
}

QString BusyText(Service service)
{
    return service == Service::Pel ? QCoreApplication::translate("Holmbrook", "Synchronizing Data with CMS...")
                                   : QCoreApplication::translate("Holmbrook", "Synchronizing Data with RA...");
}

std::unique_ptr<SecureChannelWS> ClientOf(Service service)
{
    return service == Service::Pel ? MakeSecureChannelWS(ConfigPel::Instance())
                                   : MakeSecureChannelWS(Config::Instance());
}

// The applet status is read and written over the status object's handler,
// which is the card's own command channel.
std::uint8_t ReadAppletStatus(Card& card)
{
    const auto status = card.Get<AppletStatus>("");
    if (!status)
        throw TerminalException(ErrorCode::InvalidState, "Applet status not found.");
    return Dov::Ziruvorozo::Terminal::GetAppletStatus(*status->GetCommandHandler());
}

void WriteAppletStatus(Card& card, std::uint8_t value)
{
    const auto status = card.Get<AppletStatus>("");
    if (!status)
        throw TerminalException(ErrorCode::InvalidState, "Applet status not found.");
    Dov::Ziruvorozo::Terminal::SetAppletStatus(*status->GetCommandHandler(), value);
}

std::shared_ptr<Pin> PinOf(Card& card, const std::string& reference)
{
    const auto pin = card.Get<Pin>(reference);
    if (!pin)
        throw TerminalException(ErrorCode::InvalidState, "PIN object not found.");
    return pin;
}

// The new value is written with the PIN object and not kept in it.
void WritePin(Card& card, const std::shared_ptr<Pin>& pin, const bytes& value)
{
    pin->SetValue(value);
    try {
        card.Update(pin);
    } catch (...) {
        pin->SetValue(std::nullopt);
        throw;
    }
    pin->SetValue(std::nullopt);
}

std::size_t MaxLengthOf(const Pin& pin)
{
    if (!pin.GetMaxLength() || *pin.GetMaxLength() == 0)
        throw TerminalException(ErrorCode::InvalidState, "Card unlock failed. The PIN's length is not known.");
    return *pin.GetMaxLength();
}

// A new PIN must be one the holder can type and the card takes; checked
// before anything is written.
void CheckNewPin(const bytes& value, const Pin& pin)
{
    const std::size_t shortest = std::max<std::size_t>(pin.GetMinLength().value_or(1), 1);
    const bool printable = std::all_of(value.begin(), value.end(), [](std::uint8_t c) { return c > ' ' && c < 0x7F; });
    if (value.size() < shortest || value.size() > MaxLengthOf(pin) || !printable)
        throw TerminalException(ErrorCode::InvalidResponse, "Card unlock failed. The new PIN does not fit the card.");
}

QString Paragraph(const QString& text)
{
    return QStringLiteral("<p>") + text + QStringLiteral("</p>");
}

} // namespace

bool Holmbrook::ExecuteCardActions(QString cardName, QString cardNumber)
{
    const Service service = ServiceOf(cardName);
    if (service == Service::None)
        return false;
    // Without the service's settings there is nothing to ask.
    try {
        const std::string& host
            = service == Service::Pel ? ConfigPel::Instance().HostName : Config::Instance().HostName;
        if (host.empty())
            return false;
    } catch (const std::exception&) {
        return false;
    }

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
        const CardPtr card = CurrentCardOrThrow();
        // Checked against the configured CA certificate file.
        const std::unique_ptr<SecureChannelWS> client = ClientOf(service);
        const std::string number = cardNumber.toUtf8().toStdString();
        // The actions this check has carried out, by id: none twice.
        std::set<std::string> done;
        for (;;) {
            if (int(done.size()) == MaxCardActionsPerCheck) {
                Log->Append(LogLevel::Info, "Card actions left for the next check.");
                break;
            }
            const std::uint8_t status = ReadAppletStatus(*card);
            ZARUraRiruzod::cardAction action;
            client->GetCardAction(number, status, action);
            if (action.type == NoAction)
                break;
            if (done.count(action.id) != 0) {
                Log->Append(LogLevel::Error, "Card action Id: " + action.id
                                                 + " was handed out again after it was carried out; it waits for "
                                                   "the next check.");
                break;
            }
            Log->Append(LogLevel::Info,
                        "Executing card action Id: " + action.id + " Type:" + std::to_string(int(action.type)));
            if (action.type != UnlockAction) {
                client->ConfirmCardAction(action.id, NotExecuted);
                throw TerminalException(ErrorCode::InvalidArgument, "Action not supported.");
            }
            ExecuteUnlockAction(*card, *client, action, service == Service::Pel);
            done.insert(action.id);
            executed = true;
        }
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

void Holmbrook::ExecuteUnlockAction(Card& card, SecureChannelWS& service, const ZARUraRiruzod::cardAction& action,
                                    bool pelCard)
{
    // Told to the service before the check fails.
    const auto refuse = [&](std::uint8_t result, ErrorCode code, const char* message) {
        service.ConfirmCardAction(action.id, result);
        throw TerminalException(code, message);
    };

    card.OpenSecureChannel(SecureChannelType::RemoteService);
    // A first-generation card is locked before it is unlocked.
    if (card.GetGeneration() == 1 && appletStatus != Locked) {
        card.OpenSecureChannel(SecureChannelType::ProfileKeys);
        BlockLockingPins(card);
        if (ReadAppletStatus(card) != Locked)
            refuse(UnexpectedStatus, ErrorCode::InternalError, "Card unlock failed. Invalid status detected.");
    }

    if (card.GetSecureChannelType() != SecureChannelType::RemoteService)
        card.OpenSecureChannel(SecureChannelType::RemoteService);
    const auto pin = PinOf(card, "02");
    const QString unlocked = QCoreApplication::translate("Holmbrook", "The card has been successfully unlocked.");

    if (pelCard) {
        const CardActionSettings settings;
        CheckNewPin(settings.PelInitialPin, *pin);
        WriteAppletStatus(card, NotActivated);
        WritePin(card, pin, settings.PelInitialPin);
        if (ReadAppletStatus(card) != NotActivated)
            refuse(UnexpectedStatus, ErrorCode::InvalidState, "Card unlock failed. Invalid status detected.");
        service.ConfirmCardAction(action.id, Executed);
        QMetaObject::invokeMethod(this, "ShowInformation", Qt::AutoConnection, Q_ARG(QString, unlocked));
        return;
    }

    if (action.request == nullptr)
        refuse(NotExecuted, ErrorCode::InternalError, "Card unlock failed. Request data not present.");
    bytes newPin;
    service.GenerateRandom(int(MaxLengthOf(*pin)), newPin);
    CheckNewPin(newPin, *pin);
    if (ReadAppletStatus(card) != NotActivated)
        WriteAppletStatus(card, NotActivated);
    WritePin(card, pin, newPin);
    if (ReadAppletStatus(card) != NotActivated)
        refuse(UnexpectedStatus, ErrorCode::InvalidState, "Card unlock failed. Invalid status detected.");

    // The PIN on the card is known only to the letter: an unprinted letter
    // leaves the action unconfirmed, so that the service still holds it.
    std::string pinText = Dov::Ziruvorozo::Terminal::ToString(newPin, Encoding::Raw);
    bool printed = false;
    try {
        printed = PrintUnlockForm(*action.request, action.id, pinText);
    } catch (...) {
        WipeSecret(pinText);
        throw;
    }
    WipeSecret(pinText);
    if (!printed)
        throw TerminalException(
            ErrorCode::InternalError,
            QCoreApplication::translate("Holmbrook",
                                        "The PIN letter could not be printed, so the card unlock is not confirmed.")
                .toStdString());
    QMetaObject::invokeMethod(this, "ShowInformation", Qt::AutoConnection, Q_ARG(QString, unlocked));
    service.ConfirmCardAction(action.id, Executed);
}
