/*
 * Blocks the card's locking PINs in a profile-channel session of its own, without reading the
 * resulting state.
 */
#include "manager/operations/LockOut.h"

#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/LockingPins.h"

namespace Dov::Ziruvorozo::Manager {

void LockOut(Terminal::Card& card)
{
    const Terminal::CardSession session(card, Terminal::SecureChannelType::ProfileKeys);
    Terminal::BlockLockingPins(card);
}

} // namespace Dov::Ziruvorozo::Manager
