/*
 * Takes the card's recursive mutex for the guard's life; a handler that is not a CardBase leaves
 * the guard empty.
 */
#include "Terminal/Card/CardLock.h"

#include "Terminal/Card/CardBase.h"

namespace Dov::Ziruvorozo::Terminal {

CardLock::CardLock(CardBase& card) : lock(card.GetMutex())
{
}

CardLock::CardLock(ICommandHandler& handler)
{
    if (auto* card = dynamic_cast<CardBase*>(&handler))
        lock = std::unique_lock<std::recursive_mutex>(card->GetMutex());
}

} // namespace Dov::Ziruvorozo::Terminal
