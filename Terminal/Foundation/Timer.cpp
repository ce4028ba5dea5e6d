#include "Terminal/Foundation/Timer.h"

#include <chrono>
#include <limits>
#include <new>
#include <vector>

#include <unistd.h>

namespace Dov::Ziruvorozo::Terminal {

Timer::Timer(std::uint64_t interval) : interval(interval)
{
}

Timer::~Timer()
{
    Halt();
    WaitForWorker();
}

bool Timer::WorkerElsewhere() const
{
    return worker.valid() && workerProcess.load() != getpid();
}

void Timer::Halt()
{
    // A fork's child has no worker to wake, and the wait it inherited may
    // still count the parent's worker among its waiters: a wake there could
    // wait for that worker for good.
    if (WorkerElsewhere()) {
        started = false;
        return;
    }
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
    if (started && !WorkerElsewhere())
        return;
    if (WorkerElsewhere()) {
        // A fork's child starts its own worker, on a wait and a lock that no
        // thread of the parent is counted in or holds.
        WaitForWorker();
        new (&wakeLock) std::mutex;
        new (&wake) std::condition_variable;
    }
    // A previous run still in its last cycle ends by itself now that the flag
    // is clear; wait for it before the flag goes up again, or it never would.
    WaitForWorker();
    started = true;
    workerProcess = getpid();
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
    if (WorkerElsewhere()) {
        // The parent's worker never ends in this process; its future is kept
        // for good, as letting it go would wait for that worker too.
        static auto* const inherited = new std::vector<std::future<void>>();
        inherited->push_back(std::move(worker));
        worker = std::future<void>();
        return;
    }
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
