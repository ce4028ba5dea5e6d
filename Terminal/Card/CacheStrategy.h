#pragma once

#include <memory>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// Decides how long a cache entry stays valid.
template <typename TKey, typename TValue>
class CacheStrategy {
public:
    virtual ~CacheStrategy() = default;
    virtual void OnAdd(const TKey& key, std::shared_ptr<TValue> value) = 0;
    virtual void OnRemove(const TKey& key) = 0;
    virtual void OnGet(const TKey&) {}
    virtual void OnClear() = 0;
    virtual bool IsValid(const TKey& key) const = 0;
    // Appends the keys that are no longer valid.
    virtual void Invalidate(std::vector<TKey>& keys) const = 0;
};

} // namespace Dov::Ziruvorozo::Terminal
