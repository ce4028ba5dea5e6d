#include "Terminal/Foundation/ForkLocks.h"

#include "Terminal/LogKit/LogKit.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace Dov::Ziruvorozo::Terminal::ForkLocks {

namespace {

constexpr std::size_t Ranks = static_cast<std::size_t>(Rank::Count);

// Constant-initialised: a guard may be set from another file's static
// initialiser before this file's have run.
struct Pair {
    std::atomic<void (*)()> take{nullptr};
    std::atomic<void (*)()> release{nullptr};
    std::atomic<void (*)()> renew{nullptr};
};
Pair pairs[Ranks];

// Filled front to back, never emptied; constant-initialised like the pairs.
std::atomic<void (*)()> childHandlers[ChildHandlers] = {};

// What the prepare handler took, so that a pair set during a fork is not
// released without having been taken. Only the forking thread touches it:
// the C library runs the handlers of one fork at a time.
bool taken[Ranks];

void Prepare()
{
    for (std::size_t rank = 0; rank < Ranks; ++rank) {
        if (auto take = pairs[rank].take.load(std::memory_order_acquire)) {
            take();
            taken[rank] = true;
        }
    }
}

void Release(bool child)
{
    for (std::size_t rank = Ranks; rank-- > 0;) {
        if (taken[rank]) {
            taken[rank] = false;
            auto renew = child ? pairs[rank].renew.load(std::memory_order_acquire) : nullptr;
            (renew ? renew : pairs[rank].release.load(std::memory_order_acquire))();
        }
    }
}

void ReleaseInParent()
{
    Release(false);
}

void ReleaseInChild()
{
    Release(true);
    for (auto& handler : childHandlers) {
        const auto run = handler.load(std::memory_order_acquire);
        if (run == nullptr)
            break;
        run();
    }
}

// Prepare handlers run in the reverse order of registration: the back end's
// handler (registered by its start-up) must come first so that its locks,
// which are taken inside the loggers', are taken last. Child handlers run in
// the order of registration, so the back end's locks are free again before
// this file's child handler runs those of InChild.
const bool _registered = (logkit_init(), pthread_atfork(&Prepare, &ReleaseInParent, &ReleaseInChild) == 0);

} // namespace

void Guard(Rank rank, void (*take)(), void (*release)(), void (*renew)())
{
    Pair& pair = pairs[static_cast<std::size_t>(rank)];
    pair.renew.store(renew, std::memory_order_release);
    pair.release.store(release, std::memory_order_release);
    pair.take.store(take, std::memory_order_release);
}

bool InChild(void (*run)())
{
    for (auto& handler : childHandlers) {
        void (*none)() = nullptr;
        if (handler.compare_exchange_strong(none, run, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

} // namespace Dov::Ziruvorozo::Terminal::ForkLocks
