#pragma once

#include <mutex>

namespace Dov::Ziruvorozo::Terminal {

class CardBase;
class ICommandHandler;

// Holds a card's recursive mutex for a scope: everything an operation sends
// (SELECT and READ, MSE and its PSO, chained pieces, GET RESPONSE, a PIN check
// and what it unlocks) reaches the card without another thread's commands in
// between. Nested guards on one thread are free; presence polling never
// takes it.
class CardLock {
public:
    explicit CardLock(CardBase& card);
    // The card's lock when the handler is a card; a handler of another kind
    // (a bare connection, a test double) has no operation lock and the guard
    // holds nothing.
    explicit CardLock(ICommandHandler& handler);
    ~CardLock() = default;

    CardLock(const CardLock&) = delete;
    CardLock& operator=(const CardLock&) = delete;

private:
    std::unique_lock<std::recursive_mutex> lock;
};

} // namespace Dov::Ziruvorozo::Terminal
