/*
 * Opens one session with the profile's channel type, then has the PIN object for the reference
 * change the current value to the replacement while that session lives.
 */
#include "manager/operations/ChangePin.h"

#include "manager/operations/PinOf.h"

#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/Pin.h"

namespace Dov::Ziruvorozo::Manager {

void ChangePin(Terminal::Card& card, const std::string& reference, const std::string& current,
               const std::string& replacement)
{
    const Terminal::CardSession session(card, Terminal::SecureChannelType::ProfileKeys);
    PinOf(card, reference)->Change(current, replacement);
}

} // namespace Dov::Ziruvorozo::Manager
