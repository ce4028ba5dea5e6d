#include "Terminal/Foundation/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace Dov::Ziruvorozo::Terminal;
using namespace std::chrono_literals;

namespace {

// Polls until `done` holds; false only past a deadline that a slow or busy
// machine does not reach but a timer that never ticks does.
template <typename Pred>
bool WaitFor(Pred done, std::chrono::milliseconds deadline = 60s)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Timer, TicksOnItsOwnThreadUntilStopped)
{
    std::atomic<int> ticks{0};
    std::atomic<bool> onOtherThread{true};
    const auto caller = std::this_thread::get_id();
    {
        Timer timer(5);
        timer.Tick.connect([&] {
            if (std::this_thread::get_id() == caller)
                onOtherThread = false;
            ++ticks;
        });
        EXPECT_FALSE(timer.IsStarted());
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(0, ticks.load()); // nothing before Start

        timer.Start();
        timer.Start(); // one worker only
        EXPECT_TRUE(timer.IsStarted());
        ASSERT_TRUE(WaitFor([&] { return ticks >= 3; }));
        timer.Stop();
        EXPECT_FALSE(timer.IsStarted());
    }
    // The destructor joined the worker: no tick after it.
    const int afterDestruction = ticks;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(afterDestruction, ticks.load());
    EXPECT_TRUE(onOtherThread);
}

TEST(Timer, FirstTickComesOneIntervalAfterStart)
{
    Timer timer(150);
    std::atomic<bool> ticked{false};
    timer.Tick.connect([&] { ticked = true; });
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point first;
    timer.Tick.connect([&] {
        if (first == std::chrono::steady_clock::time_point())
            first = std::chrono::steady_clock::now();
    });
    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return ticked.load(); }));
    timer.StopAndWait();
    EXPECT_GE(first - start, 140ms);
}

TEST(Timer, ThrowingSlotDoesNotStopTheTimer)
{
    Timer timer(2);
    std::atomic<int> before{0};
    std::atomic<int> throwing{0};
    std::atomic<int> after{0};
    timer.Tick.connect([&] { ++before; });
    timer.Tick.connect([&] {
        ++throwing;
        throw std::runtime_error("slot failure");
    });
    timer.Tick.connect([&] { ++after; });
    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return throwing >= 5; }));
    timer.StopAndWait();
    EXPECT_GE(before.load(), 5);
    EXPECT_EQ(0, after.load()); // the emission ends at the throwing slot
}

TEST(Timer, StopAndWaitJoinsTheWorker)
{
    Timer timer(1);
    std::atomic<bool> inSlot{false};
    std::atomic<int> finished{0};
    timer.Tick.connect([&] {
        inSlot = true;
        std::this_thread::sleep_for(50ms);
        inSlot = false;
        ++finished;
    });
    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return inSlot.load(); }));
    timer.StopAndWait();
    EXPECT_FALSE(inSlot.load());
    const int count = finished;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(count, finished.load());
}

TEST(Timer, StopFromASlotAndRestart)
{
    Timer timer(0);
    std::atomic<int> ticks{0};
    timer.Tick.connect([&] {
        if (++ticks == 3)
            timer.StopAndWait(); // on the worker itself: stops without waiting
    });
    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return !timer.IsStarted(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(3, ticks.load());

    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return ticks > 3; }));
    timer.Stop();
}

// A timer started from a derived constructor, as the reader refresh does.
class CountingTimer : public Timer {
public:
    CountingTimer() : Timer(10)
    {
        Tick.connect([this] { ++count; });
        Start();
    }
    ~CountingTimer() override { StopAndWait(); }
    std::atomic<int> count{0};
};

TEST(Timer, DerivedTimerStartedInItsConstructor)
{
    CountingTimer timer;
    EXPECT_TRUE(timer.IsStarted());
    ASSERT_TRUE(WaitFor([&] { return timer.count >= 2; }));
}

} // namespace

namespace {

// Closing a program or unloading the module stops its timers: the worker's
// wait ends at once, without a last tick, however long the interval.
TEST(Timer, StopWakesTheWaitAtOnceWithoutAnotherTick)
{
    std::atomic<int> ticks{0};
    {
        Timer timer(60 * 60 * 1000);
        timer.Tick.connect([&] { ++ticks; });
        timer.Start();
        // Give the worker time to settle into its wait (the check does not depend on it).
        std::this_thread::sleep_for(100ms);
        timer.StopAndWait();
        EXPECT_FALSE(timer.IsStarted());

        timer.Start();
        std::this_thread::sleep_for(100ms);
    } // the destructor must not wait out the hour either
    EXPECT_EQ(ticks.load(), 0);
}

} // namespace
