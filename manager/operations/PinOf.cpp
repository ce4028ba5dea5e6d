/*
 * Fetches a PIN object by reference and turns a missing one into an exception, so callers use the
 * result without a null check.
 */
#include "manager/operations/PinOf.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Manager {

using Terminal::ErrorCode;
using Terminal::TerminalException;

std::shared_ptr<Terminal::Pin> PinOf(Terminal::Card& card, const std::string& reference)
{
    auto pin = card.Get<Terminal::Pin>(reference);
    if (!pin)
        throw TerminalException(ErrorCode::InvalidState, "PIN object not found.");
    return pin;
}

} // namespace Dov::Ziruvorozo::Manager
