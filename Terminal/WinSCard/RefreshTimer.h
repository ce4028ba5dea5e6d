#pragma once

#include "Terminal/Foundation/Timer.h"

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace Dov::Ziruvorozo::Terminal::WinSCard {

namespace Detail {
// A refresh attached to the timer. The timer's slot runs it under `lock`, so
// detaching waits for a refresh in progress and keeps later ticks out, even
// when the owner is destroyed on another thread.
struct RefreshGuard {
    std::recursive_mutex lock;
    std::function<void()> refresh;
};
} // namespace Detail

// The process-wide 350 ms refresh thread of monitored reader contexts and
// readers. Made (and started) on the first GetInstance, stopped at exit.
class RefreshTimer : private Timer {
public:
    static constexpr std::uint64_t Interval = 350;

    static RefreshTimer& GetInstance();

    using Timer::IsStarted;
    using Timer::Tick;

    // Connects `refresh` at the back of Tick; exceptions it throws end that
    // tick, as for any receiver.
    static boost::signals2::connection Attach(std::shared_ptr<Detail::RefreshGuard>& guard,
                                              std::function<void()> refresh);
    // Disconnects and waits for a running call of the refresh to end.
    static void Detach(boost::signals2::connection& connection, std::shared_ptr<Detail::RefreshGuard>& guard);

    ~RefreshTimer() override;

private:
    RefreshTimer();
};

} // namespace Dov::Ziruvorozo::Terminal::WinSCard
