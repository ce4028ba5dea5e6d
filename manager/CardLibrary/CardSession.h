#pragma once

#include "Terminal/Card/SecureChannelType.h"

#include <memory>

namespace Dov::Ziruvorozo::Terminal {

class Card;

// One multi-command card operation: a PC/SC transaction with a secure channel
// of the given type inside it. Construction begins the transaction and opens
// the channel (a failed opening ends the transaction before the failure
// leaves); Close, or the destructor on every other path, drops the channel
// and ends the transaction. Closing never throws: once the card's work is
// done or has failed, a card that refuses to be released (removed, reset)
// must not turn the outcome into another failure.
class CardSession {
public:
    CardSession(std::shared_ptr<Card> card, SecureChannelType type);
    ~CardSession();

    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;

    // Releases the card now; later calls do nothing.
    void Close() noexcept;

private:
    std::shared_ptr<Card> card;
};

} // namespace Dov::Ziruvorozo::Terminal
