#include "manager/operations/ExecuteCardActions.h"

#include "manager/operations/CardActionSettings.h"
#include "manager/operations/LockCard.h"
#include "manager/operations/ManagerLog.h"
#include "manager/operations/PinOf.h"
#include "manager/operations/UnlockCard.h"

#include "Cas/SecureChannelWS.h"
#include "Cas/ZARUraRiruzodH.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/Config.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

#include <algorithm>
#include <memory>
#include <set>

namespace Dov::Ziruvorozo::Manager {

using Cas::SecureChannelWS;
using Terminal::AppletState;
using Terminal::bytes;
using Terminal::Config;
using Terminal::ConfigPel;
using Terminal::ErrorCode;
using Terminal::LogLevel;
using Terminal::Pin;
using Terminal::RemoteService;
using Terminal::SecureChannelType;
using Terminal::TerminalException;

namespace {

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

std::unique_ptr<SecureChannelWS> ClientOf(RemoteService service)
{
    // Checked against the configured CA certificate file.
    return service == RemoteService::Pel ? Cas::MakeSecureChannelWS(ConfigPel::Instance())
                                         : Cas::MakeSecureChannelWS(Config::Instance());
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

// One unlock action on the card, confirmed to the service as the run goes.
void ExecuteUnlockAction(Terminal::Card& card, SecureChannelWS& service, const ZARUraRiruzod::cardAction& action,
                         bool pelCard, AppletState shownState, const CardActionsView& view)
{
    // Told to the service before the check fails.
    const auto refuse = [&](std::uint8_t result, ErrorCode code, const char* message) {
        service.ConfirmCardAction(action.id, result);
        throw TerminalException(code, message);
    };

    card.OpenSecureChannel(SecureChannelType::RemoteService);
    // A first-generation card is locked before it is unlocked.
    if (card.GetGeneration() == 1 && shownState != AppletState::Locked) {
        if (!BlockLockingPinsInProfileChannel(card))
            refuse(UnexpectedStatus, ErrorCode::InternalError, "Card unlock failed. Invalid status detected.");
    }

    if (card.GetSecureChannelType() != SecureChannelType::RemoteService)
        card.OpenSecureChannel(SecureChannelType::RemoteService);
    const auto pin = PinOf(card, "02");

    if (pelCard) {
        const CardActionSettings settings;
        CheckNewPin(settings.PelInitialPin, *pin);
        if (!WriteUnlock(card, pin, settings.PelInitialPin, StateWrite::Always))
            refuse(UnexpectedStatus, ErrorCode::InvalidState, "Card unlock failed. Invalid status detected.");
        service.ConfirmCardAction(action.id, Executed);
        view.unlocked();
        return;
    }

    if (action.request == nullptr)
        refuse(NotExecuted, ErrorCode::InternalError, "Card unlock failed. Request data not present.");
    bytes newPin;
    service.GenerateRandom(int(MaxLengthOf(*pin)), newPin);
    CheckNewPin(newPin, *pin);
    if (!WriteUnlock(card, pin, newPin, StateWrite::WhenNeeded))
        refuse(UnexpectedStatus, ErrorCode::InvalidState, "Card unlock failed. Invalid status detected.");

    // The PIN on the card is known only to the letter: an unprinted letter
    // leaves the action unconfirmed, so that the service still holds it.
    std::string pinText = Terminal::ToString(newPin, Terminal::Encoding::Raw);
    bool printed = false;
    try {
        printed = view.printLetter(*action.request, action.id, pinText);
    } catch (...) {
        Terminal::WipeSecret(pinText);
        throw;
    }
    Terminal::WipeSecret(pinText);
    if (!printed)
        throw TerminalException(ErrorCode::InternalError, view.letterNotPrinted);
    view.unlocked();
    service.ConfirmCardAction(action.id, Executed);
}

} // namespace

bool HasCardActionService(RemoteService service)
{
    if (service == RemoteService::None)
        return false;
    try {
        const std::string& host
            = service == RemoteService::Pel ? ConfigPel::Instance().HostName : Config::Instance().HostName;
        return !host.empty();
    } catch (const std::exception&) {
        return false;
    }
}

void ExecuteCardActions(Terminal::Card& card, RemoteService service, const std::string& cardNumber,
                        AppletState shownState, const CardActionsView& view, bool& changedCard)
{
    const std::unique_ptr<SecureChannelWS> client = ClientOf(service);
    Terminal::Log& log = ManagerLog();
    // The actions this check has carried out, by id: none twice.
    std::set<std::string> done;
    for (;;) {
        if (int(done.size()) == MaxCardActionsPerCheck) {
            log.Append(LogLevel::Info, "Card actions left for the next check.");
            break;
        }
        const AppletState state = card.GetAppletState();
        ZARUraRiruzod::cardAction action;
        client->GetCardAction(cardNumber, static_cast<std::uint8_t>(state), action);
        if (action.type == NoAction)
            break;
        if (done.count(action.id) != 0) {
            log.Append(LogLevel::Error, "Card action Id: " + action.id
                                            + " was handed out again after it was carried out; it waits for "
                                              "the next check.");
            break;
        }
        log.Append(LogLevel::Info,
                   "Executing card action Id: " + action.id + " Type:" + std::to_string(int(action.type)));
        if (action.type != UnlockAction) {
            client->ConfirmCardAction(action.id, NotExecuted);
            throw TerminalException(ErrorCode::InvalidArgument, "Action not supported.");
        }
        ExecuteUnlockAction(card, *client, action, service == RemoteService::Pel, shownState, view);
        done.insert(action.id);
        changedCard = true;
    }
}

} // namespace Dov::Ziruvorozo::Manager
