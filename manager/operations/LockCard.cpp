/*
 * Locks a card by blocking its locking PINs. LockCard opens a remote-service session,
 * BlockLockingPinsInProfileChannel then opens the profile channel and blocks the PINs, and a fresh
 * read of the applet state decides whether the lock counts.
 */
#include "manager/operations/LockCard.h"

#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/LockingPins.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Manager {

using Terminal::ErrorCode;
using Terminal::SecureChannelType;
using Terminal::TerminalException;

bool BlockLockingPinsInProfileChannel(Terminal::Card& card)
{
    card.OpenSecureChannel(SecureChannelType::ProfileKeys);
    Terminal::BlockLockingPins(card);
    // Blocking is not taken as proof; only a Locked reading gives true.
    return card.GetAppletState() == Terminal::AppletState::Locked;
}

void LockCard(Terminal::Card& card, const std::function<void()>& whileHeld)
{
    const Terminal::CardSession session(card, SecureChannelType::RemoteService);
    if (!BlockLockingPinsInProfileChannel(card))
        throw TerminalException(ErrorCode::InternalError, "Card state not valid");
    // whileHeld runs only after a successful lock, and an empty function is skipped.
    if (whileHeld)
        whileHeld();
}

} // namespace Dov::Ziruvorozo::Manager
