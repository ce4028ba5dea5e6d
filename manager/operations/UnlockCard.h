#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {
class Card;
class Pin;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// Whether an unlock reads the applet state before it sets it: the card
// unlock and the service's unlock of most cards leave a card that already
// reads Personalised as it is; the service's unlock of a Pel corporate card
// always writes the state.
enum class StateWrite { WhenNeeded, Always };

// The one way a card is unlocked: the identification PIN ("02", read by the
// caller) gets `value` and the applet goes back to Personalised, so that the
// holder activates the card again with the new PIN. The state is set first
// (see StateWrite), then the PIN written; the value goes to the card with the
// PIN object and does not stay in it, on every path. True when the card then
// reads Personalised. Runs inside the caller's session, whose channel is the
// remote service's (type 5): only that channel may change a locked card.
bool WriteUnlock(Terminal::Card& card, const std::shared_ptr<Terminal::Pin>& pin, const Terminal::bytes& value,
                 StateWrite write);

// The card unlock the holder types a new PIN for: a session of its own with
// the remote service's channel, then WriteUnlock. A card that does not read
// Personalised afterwards raises -12 "Card state not valid".
void UnlockCard(Terminal::Card& card, const std::string& newPin);

} // namespace Dov::Ziruvorozo::Manager
