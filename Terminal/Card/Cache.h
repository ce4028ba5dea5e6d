#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// Keeps shared objects by key; TStrategy says how long each stays valid.
// Invariant: every key of the object map has a stamp in the strategy. No
// lock of its own: the owner serialises access.
template <typename TKey, typename TValue, typename TStrategy>
class Cache {
public:
    using Map = std::map<TKey, std::shared_ptr<TValue>>;
    using Iterator = typename Map::iterator;

    Cache() = default;
    virtual ~Cache() = default;

    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // Inserts or replaces, stamps, then sweeps expired entries.
    virtual void OnAdd(const TKey& key, std::shared_ptr<TValue> value)
    {
        if (!objects.empty())
            OnRemove(objects.find(key));
        objects.emplace(key, value);
        strategy.OnAdd(key, value);
        OnInvalidate();
    }

    virtual Iterator OnRemove(Iterator position)
    {
        if (position == objects.end())
            return position;
        strategy.OnRemove(position->first);
        return objects.erase(position);
    }

    // The object while its entry is valid; an expired entry is dropped.
    virtual std::shared_ptr<TValue> OnGet(const TKey& key)
    {
        if (objects.empty())
            return nullptr;
        auto found = objects.find(key);
        if (found == objects.end())
            return nullptr;
        if (strategy.IsValid(key))
            return found->second;
        OnRemove(found);
        return nullptr;
    }

    virtual void OnClear()
    {
        strategy.OnClear();
        objects.clear();
    }

    virtual void OnInvalidate()
    {
        std::vector<TKey> expired;
        strategy.Invalidate(expired);
        for (const auto& key : expired)
            OnRemove(objects.find(key));
    }

    // Removes the key's entry, if any.
    void Remove(const TKey& key) { OnRemove(objects.find(key)); }

    bool Contains(const TKey& key) const { return objects.count(key) != 0; }
    std::size_t Size() const { return objects.size(); }

    TStrategy& GetStrategy() { return strategy; }
    const TStrategy& GetStrategy() const { return strategy; }

private:
    TStrategy strategy;
    Map objects;
};

} // namespace Dov::Ziruvorozo::Terminal
