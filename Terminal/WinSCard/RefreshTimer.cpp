#include "Terminal/WinSCard/RefreshTimer.h"

namespace Dov::Ziruvorozo::Terminal::WinSCard {

RefreshTimer::RefreshTimer() : Timer(Interval)
{
    Start();
}

RefreshTimer::~RefreshTimer()
{
    StopAndWait();
}

RefreshTimer& RefreshTimer::GetInstance()
{
    static RefreshTimer instance;
    return instance;
}

boost::signals2::connection RefreshTimer::Attach(std::shared_ptr<Detail::RefreshGuard>& guard,
                                                 std::function<void()> refresh)
{
    guard = std::make_shared<Detail::RefreshGuard>();
    guard->refresh = std::move(refresh);
    std::weak_ptr<Detail::RefreshGuard> weak = guard;
    return GetInstance().Tick.connect([weak]() {
        const auto held = weak.lock();
        if (!held)
            return;
        std::lock_guard<std::recursive_mutex> lock(held->lock);
        // A copy: the owner may detach from inside its own refresh.
        const auto refresh = held->refresh;
        if (refresh)
            refresh();
    });
}

void RefreshTimer::Detach(boost::signals2::connection& connection, std::shared_ptr<Detail::RefreshGuard>& guard)
{
    connection.disconnect();
    if (!guard)
        return;
    {
        // Waits for the refresh running on the timer thread; on that thread
        // itself the lock is recursive and the refresh is simply cut off.
        std::lock_guard<std::recursive_mutex> lock(guard->lock);
        guard->refresh = nullptr;
    }
    guard.reset();
}

} // namespace Dov::Ziruvorozo::Terminal::WinSCard
