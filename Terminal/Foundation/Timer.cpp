#include "Terminal/Foundation/Timer.h"

#include <chrono>
#include <limits>

namespace Dov::Ziruvorozo::Terminal {

Timer::Timer(std::uint64_t interval) : interval(interval)
{
}

Timer::~Timer()
{
    started = false;
    WaitForWorker();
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
    started = false;
}

void Timer::StopAndWait()
{
    std::lock_guard<std::mutex> guard(lock);
    started = false;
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
            if (interval > 0)
                std::this_thread::sleep_for(pause);
            Tick();
        } catch (...) {
        }
    }
}

} // namespace Dov::Ziruvorozo::Terminal
