#pragma once

#include "Terminal/Card/CardLock.h"

namespace Dov::Ziruvorozo::Terminal {

// A PC/SC transaction on a card for a scope, with the card's lock held
// throughout: no other program and no other thread reaches the card until it
// ends. The constructor begins the transaction (a failure leaves nothing
// held); End() ends it and reports a failure, and the destructor ends it
// quietly when End() was not reached (an exception on the way out).
class CardTransaction {
public:
    explicit CardTransaction(CardBase& card);
    ~CardTransaction();

    CardTransaction(const CardTransaction&) = delete;
    CardTransaction& operator=(const CardTransaction&) = delete;

    void End();

private:
    CardLock lock;
    CardBase& card;
    bool ended = false;
};

} // namespace Dov::Ziruvorozo::Terminal
