#include "Terminal/Foundation/Timer.h"

#include <chrono>
#include <limits>

namespace Dov::Ziruvorozo::Terminal {

Timer::Timer(std::uint64_t interval) : interval(interval)
{
}

Timer::~Timer()
{
    Halt();
    WaitForWorker();
}

void Timer::Halt()
{
    {
        // Under the wait's lock, so the worker cannot miss the wake between
        // testing the flag and starting to wait.
        std::lock_guard<std::mutex> guard(wakeLock);
        started = false;
    }
    wake.notify_all();
}

void Timer::Start()
{
    std::lock_guard<std::mutex> guard(lock);
    if (started)
        return;
    // A previous run still in its last cycle ends by itself now that the flag
    // is clear; wait for it before the flag goes up again, or it never would.
    WaitForWorker();
    started = true;
    try {
        worker = std::async(std::launch::async, &Timer::Run, this);
    } catch (...) {
        started = false;
        throw;
    }
}

void Timer::Stop()
{
    std::lock_guard<std::mutex> guard(lock);
    Halt();
}

void Timer::StopAndWait()
{
    std::lock_guard<std::mutex> guard(lock);
    Halt();
    WaitForWorker();
}

bool Timer::IsStarted() const
{
    return started;
}

void Timer::WaitForWorker()
{
    // A slot on the worker itself cannot wait for its own thread.
    if (!worker.valid() || workerThread.load() == std::this_thread::get_id())
        return;
    worker.wait();
    worker = std::future<void>();
}

void Timer::Run()
{
    workerThread = std::this_thread::get_id();
    using Nanos = std::chrono::nanoseconds;
    constexpr std::uint64_t longest = static_cast<std::uint64_t>(Nanos::max().count()) / 1000000u;
    const Nanos pause = interval > longest ? Nanos::max() : Nanos(static_cast<Nanos::rep>(interval) * 1000000);
    while (started) {
        try {
            if (interval > 0) {
                std::unique_lock<std::mutex> guard(wakeLock);
                // wait_for with a duration near its maximum overflows the
                // clock; such an interval waits for the stop alone.
                if (interval > longest / 2)
                    wake.wait(guard, [this] { return !started; });
                else
                    wake.wait_for(guard, pause, [this] { return !started; });
                if (!started)
                    break;
            }
            Tick();
        } catch (...) {
        }
    }
}

} // namespace Dov::Ziruvorozo::Terminal
