#pragma once

#include "Terminal/Card/Card.h"

namespace Dov::Ziruvorozo::Pkcs11 {

// A card transaction with the profile's own secure channel (type 4) open,
// for a run of commands that must not be interleaved with another program's.
// The constructor begins the transaction and opens the channel (ending the
// transaction again when the channel fails); the destructor closes the
// channel and ends the transaction on every way out, swallowing failures of
// its own so that the first failure is the one reported.
class CardScope {
public:
    explicit CardScope(Terminal::Card& card);
    ~CardScope();

    CardScope(const CardScope&) = delete;
    CardScope& operator=(const CardScope&) = delete;

private:
    Terminal::Card& card;
};

} // namespace Dov::Ziruvorozo::Pkcs11
