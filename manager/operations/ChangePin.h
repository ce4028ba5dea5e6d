#pragma once

#include <string>

namespace Dov::Ziruvorozo::Terminal {
class Card;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// The holder changes a PIN ("01", "02", "03") or the PUK ("05"): the current
// value proves the holder, then the card takes the new one. Both travel in
// the profile's channel (type 4) of a session of their own. A wrong current
// value raises -6 with the tries left as its details, as the PIN object
// reports it; the values are the caller's, which wipes them.
void ChangePin(Terminal::Card& card, const std::string& reference, const std::string& current,
               const std::string& replacement);

} // namespace Dov::Ziruvorozo::Manager
