#pragma once

#include <functional>

namespace Dov::Ziruvorozo::Terminal {
class Card;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// A card is locked by blocking the PINs it marks as locking it (see
// BlockLockingPins): they are presented wrongly, in the profile's channel
// (type 4), until none is left. True when the card then reads Locked. Runs
// inside the caller's session.
bool BlockLockingPinsInProfileChannel(Terminal::Card& card);

// The lock command: a session of its own that opens the remote service's
// channel (type 5) first, then BlockLockingPinsInProfileChannel. A card that
// does not read Locked afterwards raises -1 "Card state not valid".
// `whileHeld` runs once the card is locked, still inside the session: the
// view that follows the locked card reads it there, and what the view sets
// off on the card (the remote service's card actions) ends before the card
// is released.
void LockCard(Terminal::Card& card, const std::function<void()>& whileHeld);

} // namespace Dov::Ziruvorozo::Manager
