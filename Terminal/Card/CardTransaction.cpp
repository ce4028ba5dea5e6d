#include "Terminal/Card/CardTransaction.h"

#include "Terminal/Card/CardBase.h"

namespace Dov::Ziruvorozo::Terminal {

CardTransaction::CardTransaction(CardBase& card) : lock(card), card(card)
{
    card.BeginTransaction();
}

CardTransaction::~CardTransaction()
{
    if (ended)
        return;
    try {
        card.EndTransaction();
    } catch (...) {
        // Already leaving on a failure; the card's own error is the one to report.
    }
}

void CardTransaction::End()
{
    if (ended)
        return;
    ended = true;
    card.EndTransaction();
}

} // namespace Dov::Ziruvorozo::Terminal
