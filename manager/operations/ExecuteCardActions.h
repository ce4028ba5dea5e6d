#pragma once

#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/CardFamily.h"

#include <functional>
#include <string>

namespace ZARUraRiruzod {
class cardActionRequest;
} // namespace ZARUraRiruzod

namespace Dov::Ziruvorozo::Terminal {
class Card;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// What the window does for the card actions: the holder learns of an unlock
// from it, and the new PIN reaches the holder only on its PIN letter.
struct CardActionsView {
    // Prints the PIN letter of an unlock at once; false when it did not
    // reach a printer. The PIN is the operation's, which wipes it: the view
    // neither logs nor keeps it.
    std::function<bool(const ZARUraRiruzod::cardActionRequest& request, const std::string& actionId,
                       const std::string& pin)>
        printLetter;
    // The card has been unlocked: tells the holder.
    std::function<void()> unlocked;
    // "The PIN letter could not be printed, so the card unlock is not
    // confirmed." in the user's language: the failure of an unlock whose
    // letter was not printed, which the window shows and logs.
    std::string letterNotPrinted;
};

// True when the settings of the remote service `service` (Config or
// ConfigPel) name its host: without them there is no service to ask.
bool HasCardActionService(Terminal::RemoteService service);

// The card actions that the remote card-authentication service `service`
// holds for the card `cardNumber`, ordered by an issuing office: fetched one
// by one with the card's applet state, carried out and confirmed to the
// service with their result. The one action carried out is the unlock: PIN
// "02" gets a new value and the applet goes back to Personalised; for a Pel
// corporate card (the Pel service) the value is the configured
// PelInitialPin, for the others one the service draws, which reaches the
// holder on the PIN letter alone; a letter that is not printed leaves the
// action unconfirmed, so the service still holds it. A first-generation card
// that `shownState` does not show Locked is locked first. At most three
// actions run in one call, none twice: a service that keeps answering
// cannot make a check go on without end. Any other action type is confirmed
// as not carried out and ends the run with -4 "Action not supported.".
// Changes the card's channel (type 5, type 4 for the lock) inside the
// caller's session. `changedCard` is set once an action has changed the
// card, and stays set when a later step fails: the caller reads the card's
// state again then too.
void ExecuteCardActions(Terminal::Card& card, Terminal::RemoteService service, const std::string& cardNumber,
                        Terminal::AppletState shownState, const CardActionsView& view, bool& changedCard);

} // namespace Dov::Ziruvorozo::Manager
