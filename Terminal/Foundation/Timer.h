#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>

#include <boost/signals2/signal.hpp>

#include <sys/types.h>

namespace Dov::Ziruvorozo::Terminal {

// Fires Tick on its own worker thread every `interval` milliseconds (plus the
// time the slots take) from Start until Stop or destruction. Slots run on the
// worker; exceptions they throw are dropped and the timer keeps going. Stop
// wakes a waiting worker at once and no further Tick fires, so closing or
// unloading never waits out an interval. In the child of a fork() the worker
// is not there: the timer is stopped there without waiting for it.
class Timer {
public:
    explicit Timer(std::uint64_t interval);
    virtual ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void Start();
    // Clears the started flag; the worker ends after its current cycle.
    void Stop();
    // Stop, then wait for the worker to end (only stops when called from a slot).
    // Derived timers call it in their destructor before their own members go.
    void StopAndWait();
    bool IsStarted() const;

    boost::signals2::signal<void()> Tick;

private:
    void Run();
    void WaitForWorker();
    // Clears the started flag and wakes the worker's wait.
    void Halt();
    // The worker is a thread of another process: this one is a fork's child.
    bool WorkerElsewhere() const;

    const std::uint64_t interval;
    std::mutex lock;
    std::future<void> worker;
    std::atomic<std::thread::id> workerThread{};
    // The process the worker was started in.
    std::atomic<pid_t> workerProcess{0};
    std::atomic<bool> started{false};
    std::mutex wakeLock;
    std::condition_variable wake;
};

} // namespace Dov::Ziruvorozo::Terminal
