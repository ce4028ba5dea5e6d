#pragma once

#include "Terminal/Card/CacheStrategy.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// Every entry lives 300 s from its last insertion. Time is read from a
// monotonic clock so a change of the system time does not shorten or stretch
// entries; tests may substitute the clock.
template <typename TKey, typename TValue>
class CardCacheStrategy : public CacheStrategy<TKey, TValue> {
public:
    // Microseconds on some monotonic scale.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::int64_t TimeToLive = 300'000'000;

    CardCacheStrategy() : clock(&SteadyMicroseconds) {}
    ~CardCacheStrategy() override = default;

    void SetClock(Clock newClock) { clock = newClock ? std::move(newClock) : Clock(&SteadyMicroseconds); }

    void OnAdd(const TKey& key, std::shared_ptr<TValue>) override { insertTime[key] = clock(); }

    void OnRemove(const TKey& key) override { insertTime.erase(key); }

    void OnClear() override { insertTime.clear(); }

    bool IsValid(const TKey& key) const override
    {
        const auto found = insertTime.find(key);
        return found != insertTime.end() && IsFresh(found->second, clock());
    }

    // Walks in key order and stops at the first valid entry, so the cost is
    // only the expired keys in front of it.
    void Invalidate(std::vector<TKey>& keys) const override
    {
        const auto now = clock();
        for (const auto& [key, stamp] : insertTime) {
            if (IsFresh(stamp, now))
                break;
            keys.push_back(key);
        }
    }

    bool HasStamp(const TKey& key) const { return insertTime.count(key) != 0; }

private:
    static bool IsFresh(std::int64_t stamp, std::int64_t now) { return now <= stamp + TimeToLive; }

    static std::int64_t SteadyMicroseconds()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::map<TKey, std::int64_t> insertTime;
    Clock clock;
};

} // namespace Dov::Ziruvorozo::Terminal
