#pragma once

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Card/Card.h"
#include "tests/vcard/CardFamily.h"

#include <memory>

namespace Dov::Ziruvorozo::Terminal::Testing {

// The family's profile as the card registry makes it for the family's first
// ATR over `handler` (profiles registered, cache on), so the configuration
// runs through the profile's own action table; the commands of the card's
// construction are forgotten when the handler is a RecordingHandler.
std::shared_ptr<Card> ProfileOver(Vcard::CardFamily family, std::shared_ptr<ICommandHandler> handler);

} // namespace Dov::Ziruvorozo::Terminal::Testing
