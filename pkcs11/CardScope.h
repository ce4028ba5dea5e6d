#pragma once

#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardTransaction.h"

namespace Dov::Ziruvorozo::Pkcs11 {

// A card transaction (the card layer's CardTransaction, which also holds
// the card's lock) with the profile's own secure channel (type 4) open, for
// a run of commands that no other program or thread may come between. A
// channel that fails to open ends the transaction again; on every way out
// the channel is closed (type 0) before the transaction ends, and failures
// of that clean-up are swallowed so that the first failure is the one
// reported.
class CardScope {
public:
    explicit CardScope(Terminal::Card& card);
    ~CardScope();

    CardScope(const CardScope&) = delete;
    CardScope& operator=(const CardScope&) = delete;

private:
    Terminal::CardTransaction transaction;
    Terminal::Card& card;
};

} // namespace Dov::Ziruvorozo::Pkcs11
