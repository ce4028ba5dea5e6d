#pragma once

#include <string>

namespace Dov::Ziruvorozo::Terminal {
class Card;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// A PIN ("01", "02") that wrong values have blocked gets a new value with
// its tries restored, once the PUK ("05") has proved the holder; a wrong PUK
// leaves the PIN as it is and raises -6 with the PUK's tries left. Both steps
// travel in the profile's channel (type 4) of a session of their own.
void UnblockPin(Terminal::Card& card, const std::string& reference, const std::string& puk,
                const std::string& replacement);

} // namespace Dov::Ziruvorozo::Manager
