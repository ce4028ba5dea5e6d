#pragma once

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {
class Card;
class Pin;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// The card's PIN object `reference` ("01" signature PIN, "02" identification
// or user PIN, "03" administrator PIN, "05" PUK), cache first, as the card
// manager reads every card object. A profile that gives none raises -3
// "PIN object not found.", so that no caller goes on without it.
std::shared_ptr<Terminal::Pin> PinOf(Terminal::Card& card, const std::string& reference);

} // namespace Dov::Ziruvorozo::Manager
