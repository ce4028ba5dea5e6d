/*
 * Unlocks a card. WriteUnlock sets the applet state, writes PIN "02" through the card, then clears
 * the value from the PIN object; UnlockCard wraps it in a remote-service session and throws when
 * the state does not then read Personalised.
 */
#include "manager/operations/UnlockCard.h"

#include "manager/operations/PinOf.h"

#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Foundation/TerminalException.h"

#include <optional>

namespace Dov::Ziruvorozo::Manager {

using Terminal::AppletState;
using Terminal::ErrorCode;
using Terminal::TerminalException;

bool WriteUnlock(Terminal::Card& card, const std::shared_ptr<Terminal::Pin>& pin, const Terminal::bytes& value,
                 StateWrite write)
{
    // With Always the state is written without reading it first; otherwise only a card not already
    // Personalised is changed.
    if (write == StateWrite::Always || card.GetAppletState() != AppletState::Personalised)
        card.SetAppletState(AppletState::Personalised);
    // The value is written once and must not stay in the cached object.
    struct ForgetValue {
        Terminal::Pin& pin;
        // Runs when forget leaves scope, so the value is cleared also when SetValue or Update
        // throws.
        ~ForgetValue() { pin.SetValue(std::nullopt); }
    } forget{*pin};
    pin->SetValue(value);
    card.Update<Terminal::Pin>(pin);
    return card.GetAppletState() == AppletState::Personalised;
}

void UnlockCard(Terminal::Card& card, const std::string& newPin)
{
    const Terminal::CardSession session(card, Terminal::SecureChannelType::RemoteService);
    const auto pin = PinOf(card, "02");
    // The typed PIN goes to the card as its characters' bytes, one byte per character.
    if (!WriteUnlock(card, pin, Terminal::bytes(newPin.begin(), newPin.end()), StateWrite::WhenNeeded))
        throw TerminalException(ErrorCode::InvalidOperation, "Card state not valid");
}

} // namespace Dov::Ziruvorozo::Manager
