#pragma once

namespace Dov::Ziruvorozo::Terminal {
class Card;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// An activation whose initial PIN has no tries left locks the card out: the
// PINs the card marks as locking it are presented wrongly until blocked
// (BlockLockingPins), so that the card cannot be activated by guessing. One
// session with the profile's channel (type 4); whether the card locked is
// not asked.
void LockOut(Terminal::Card& card);

} // namespace Dov::Ziruvorozo::Manager
