/*
 * Counts, per watched byte pattern, how many freed blocks contain it. Arm copies up to eight
 * patterns into fixed static storage and then raises the armed flag. Every freed block goes to
 * Look, either through the sanitizer's free hook or through this program's replacement free() and
 * operator delete. Look bumps each matching pattern's atomic hit counter, and Disarm lowers the
 * flag and returns the counters in pattern order.
 */
#include "FreedMemoryScanner.h"
#include "tests/Terminal/Support/SanitizerAllocatorHooks.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace FreedMemoryScanner {
namespace {

constexpr std::size_t MaxPatterns = 8;
constexpr std::size_t MaxLength = 64;

// Fixed storage: the hook runs inside the allocator and must not allocate.
struct Pattern {
    std::uint8_t bytes[MaxLength];
    std::size_t length;
    std::atomic<int> hits;
};
Pattern patterns[MaxPatterns];
std::atomic<std::size_t> patternCount{0};
std::atomic<bool> armed{false};

// A block shorter than a pattern is skipped before memmem. While the flag is down every block is
// ignored, so frees outside Arm and Disarm cost one atomic load.
void Look(const void* block, std::size_t size)
{
    if (block == nullptr || size == 0 || !armed.load(std::memory_order_acquire))
        return;
    const std::size_t count = patternCount.load();
    for (std::size_t i = 0; i < count; ++i) {
        if (patterns[i].length <= size && memmem(block, size, patterns[i].bytes, patterns[i].length) != nullptr)
            ++patterns[i].hits;
    }
}

#ifdef SCANNER_USES_SANITIZER_HOOK
void OnFree(const volatile void* block)
{
    const void* plain = const_cast<const void*>(block);
    // The hook receives only the pointer, so the block's size is asked of the sanitizer runtime.
    Look(plain, __sanitizer_get_allocated_size(plain));
}

// The runtime takes the pair only with both hooks set.
void OnMalloc(const volatile void*, std::size_t) {}

const int installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
#endif

} // namespace

void Arm(const std::vector<std::vector<std::uint8_t>>& wanted)
{
    // The flag is lowered first so that a free meanwhile does not match against a pattern half
    // rewritten.
    armed = false;
    const std::size_t count = wanted.size() < MaxPatterns ? wanted.size() : MaxPatterns;
    for (std::size_t i = 0; i < count; ++i) {
        // Longer patterns are cut to their first 64 bytes, so a hit then means only that prefix
        // was found.
        patterns[i].length = wanted[i].size() < MaxLength ? wanted[i].size() : MaxLength;
        std::memcpy(patterns[i].bytes, wanted[i].data(), patterns[i].length);
        patterns[i].hits = 0;
    }
    patternCount = count;
    armed.store(true, std::memory_order_release);
}

std::vector<int> Disarm()
{
#ifdef SCANNER_USES_SANITIZER_HOOK
    // A hook the runtime refused would make every search come back empty.
    if (installed == 0)
        std::abort();
#endif
    armed = false;
    std::vector<int> hits;
    for (std::size_t i = 0; i < patternCount.load(); ++i)
        hits.push_back(patterns[i].hits.load());
    return hits;
}

} // namespace FreedMemoryScanner

#ifndef SCANNER_USES_SANITIZER_HOOK
// Without a sanitizer this program's free() comes first for every library.
extern "C" void __libc_free(void*);

extern "C" void free(void* block)
{
    if (block != nullptr)
        FreedMemoryScanner::Look(block, malloc_usable_size(block));
    __libc_free(block);
}

void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
#endif
