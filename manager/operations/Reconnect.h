#pragma once

#include <functional>
#include <memory>

namespace Dov::Ziruvorozo::Terminal {
class Card;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// Resets the card and gives the reader's card anew: a reset chip may answer
// with another ATR, for which the reader makes another card object. The
// window gives it, as the card it shows follows the reader's.
using Reconnect = std::function<std::shared_ptr<Terminal::Card>()>;

} // namespace Dov::Ziruvorozo::Manager
