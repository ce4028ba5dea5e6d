#pragma once

#include "Terminal/Card/Cache.h"
#include "Terminal/Card/CardCacheStrategy.h"

namespace Dov::Ziruvorozo::Terminal {

// The object cache of one card: entries live 300 s from their last insertion.
template <typename TKey, typename TValue>
class CardCache : public Cache<TKey, TValue, CardCacheStrategy<TKey, TValue>> {
public:
    ~CardCache() override = default;
};

} // namespace Dov::Ziruvorozo::Terminal
