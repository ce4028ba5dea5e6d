#pragma once

#include "Terminal/Card/CardSession.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {
class Card;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// The channel in which the card manager reads a card and writes what the
// holder may change: the profile's own keys (type 4) first; profiles without
// a channel of their own take types 3 and 2 without opening one. A chip whose
// applet is not configured yet (state Installed or below) holds no channel
// keys, its configuration writes them: such a chip is read and configured
// without a channel. The card's removal (-13) passes as it comes; a
// configured card that takes no type raises -1 with `noChannelText` (the
// caller's translated "Unable to open secure channel.", which log lines
// carry). Runs inside the caller's transaction.
void OpenReadingChannel(Terminal::Card& card, const std::string& noChannelText);

// A card session with the reading channel: the card's transaction, then the
// channel that OpenReadingChannel chooses. On every way out the channel is
// closed and the transaction ended; a channel that does not open ends the
// transaction again and its failure passes on.
class ReadingSession {
public:
    ReadingSession(Terminal::Card& card, const std::string& noChannelText);

private:
    Terminal::CardSession session;
};

} // namespace Dov::Ziruvorozo::Manager
