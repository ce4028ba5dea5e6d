#pragma once

#include "Terminal/Card/SecureChannelType.h"

namespace Dov::Ziruvorozo::Terminal {

class CardBase;

// The secure channel of one multi-command card operation, closed (type 0)
// when the scope ends, on every path. It sits inside the operation's
// CardTransaction, so the channel goes before the transaction ends:
//     CardTransaction transaction(*card);
//     SecureChannelScope channel(*card, SecureChannelType::ProfileKeys);
// Closing never throws: once the card's work is done or has failed, a card
// that cannot be released (removed, reset) must not turn the outcome into
// another failure.
class SecureChannelScope {
public:
    // Closes whatever channel the card runs when the scope ends; the caller
    // opens it (for instance trying several types).
    explicit SecureChannelScope(CardBase& card) noexcept;
    // Opens `type`; a failure leaves the card without a channel and passes on.
    SecureChannelScope(CardBase& card, SecureChannelType type);
    ~SecureChannelScope();

    SecureChannelScope(const SecureChannelScope&) = delete;
    SecureChannelScope& operator=(const SecureChannelScope&) = delete;

private:
    CardBase& card;
};

} // namespace Dov::Ziruvorozo::Terminal
