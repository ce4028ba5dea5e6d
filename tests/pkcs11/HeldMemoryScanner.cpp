#include "HeldMemoryScanner.h"
#include "tests/Terminal/Support/SanitizerAllocatorHooks.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace HeldMemoryScanner {
namespace {

constexpr std::size_t MaxPatterns = 8;
constexpr std::size_t MaxLength = 64;

// Fixed storage throughout: the hooks run inside the allocator and must not
// allocate.
struct Pattern {
    std::uint8_t bytes[MaxLength];
    std::size_t length;
    int freedHits;
};

// The blocks allocated while armed, by address: open addressing, a freed
// block leaves a tombstone. Sized for the few thousand allocations of one
// call into the module under a sanitizer.
struct Block {
    const void* address;
    std::size_t size;
};
constexpr std::size_t TableBits = 18;
constexpr std::size_t TableSize = std::size_t{1} << TableBits;
const void* const Tombstone = reinterpret_cast<const void*>(1);

struct State {
    Pattern patterns[MaxPatterns];
    std::size_t patternCount = 0;
    Block table[TableSize];
    // Slots ever taken since Arm, tombstones included.
    std::size_t used = 0;
    bool overflowed = false;
    bool armed = false;
};
State state;
// The quick look of every allocation made while the scanner sleeps.
std::atomic<bool> watching{false};
// Held by a hook while it changes the table, and by HeldHits while it reads
// the blocks: a block another thread frees stays valid until the read ends.
std::atomic_flag busy = ATOMIC_FLAG_INIT;

struct Guard {
    Guard()
    {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Guard() { busy.clear(std::memory_order_release); }
};

std::size_t SlotOf(const void* address)
{
    const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
    return static_cast<std::size_t>((value >> 4) * 0x9E3779B97F4A7C15ull >> (64 - TableBits));
}

// Read byte by byte, past the sanitizer: a container's spare room is part
// of its block, whatever the container says about it.
__attribute__((no_sanitize_address)) bool Holds(const void* block, std::size_t size, const Pattern& pattern)
{
    const auto* bytes = static_cast<const volatile std::uint8_t*>(block);
    if (pattern.length == 0 || pattern.length > size)
        return false;
    for (std::size_t at = 0; at + pattern.length <= size; ++at) {
        std::size_t i = 0;
        while (i < pattern.length && bytes[at + i] == pattern.bytes[i])
            ++i;
        if (i == pattern.length)
            return true;
    }
    return false;
}

void Note(void* address, std::size_t size)
{
    if (address == nullptr || !watching.load(std::memory_order_acquire))
        return;
    const Guard guard;
    if (!state.armed)
        return;
    // A block may be one another owner freed unwiped (the test's virtual
    // card drops its copies of the card's secret so): cleared, it shows only
    // what its new owner writes into it.
    std::memset(address, 0, size);
    if (state.used >= TableSize / 4 * 3) {
        state.overflowed = true;
        return;
    }
    for (std::size_t slot = SlotOf(address);; slot = (slot + 1) % TableSize) {
        Block& block = state.table[slot];
        if (block.address == nullptr) {
            block = Block{address, size};
            ++state.used;
            return;
        }
        // A block whose release went unseen: its address is in use again.
        if (block.address == address) {
            block.size = size;
            return;
        }
    }
}

void Freed(const void* address, std::size_t size)
{
    if (address == nullptr || !watching.load(std::memory_order_acquire))
        return;
    const Guard guard;
    if (!state.armed)
        return;
    for (std::size_t slot = SlotOf(address); state.table[slot].address != nullptr; slot = (slot + 1) % TableSize) {
        if (state.table[slot].address == address) {
            state.table[slot].address = Tombstone;
            break;
        }
    }
    for (std::size_t i = 0; i < state.patternCount; ++i)
        if (Holds(address, size, state.patterns[i]))
            ++state.patterns[i].freedHits;
}

#ifdef SCANNER_USES_SANITIZER_HOOK
void OnMalloc(const volatile void* block, std::size_t size)
{
    Note(const_cast<void*>(block), size);
}

void OnFree(const volatile void* block)
{
    const void* plain = const_cast<const void*>(block);
    if (plain != nullptr && watching.load(std::memory_order_acquire))
        Freed(plain, __sanitizer_get_allocated_size(plain));
}

const int installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
#endif

} // namespace

void Arm(const std::vector<std::vector<std::uint8_t>>& wanted)
{
#ifdef SCANNER_USES_SANITIZER_HOOK
    // A hook the runtime refused would make every search come back empty.
    if (installed == 0)
        std::abort();
#endif
    {
        const Guard guard;
        const std::size_t count = wanted.size() < MaxPatterns ? wanted.size() : MaxPatterns;
        for (std::size_t i = 0; i < count; ++i) {
            Pattern& pattern = state.patterns[i];
            pattern.length = wanted[i].size() < MaxLength ? wanted[i].size() : MaxLength;
            std::memcpy(pattern.bytes, wanted[i].data(), pattern.length);
            pattern.freedHits = 0;
        }
        state.patternCount = count;
        std::memset(state.table, 0, sizeof(state.table));
        state.used = 0;
        state.overflowed = false;
        state.armed = true;
    }
    watching.store(true, std::memory_order_release);
}

std::vector<int> HeldHits()
{
    int hits[MaxPatterns] = {};
    std::size_t count = 0;
    bool overflowed = false;
    {
        const Guard guard;
        count = state.patternCount;
        overflowed = state.overflowed;
        for (const Block& block : state.table) {
            if (block.address == nullptr || block.address == Tombstone)
                continue;
            for (std::size_t i = 0; i < count; ++i)
                if (Holds(block.address, block.size, state.patterns[i]))
                    ++hits[i];
        }
    }
    // Made once the table is free again: this allocation is noted too.
    std::vector<int> result(count, -1);
    if (!overflowed)
        result.assign(hits, hits + count);
    return result;
}

std::vector<int> Disarm()
{
    int hits[MaxPatterns] = {};
    std::size_t count = 0;
    {
        const Guard guard;
        state.armed = false;
        watching.store(false, std::memory_order_release);
        count = state.patternCount;
        for (std::size_t i = 0; i < count; ++i)
            hits[i] = state.patterns[i].freedHits;
    }
    return std::vector<int>(hits, hits + count);
}

} // namespace HeldMemoryScanner

#ifndef SCANNER_USES_SANITIZER_HOOK
// Without a sanitizer this program's operator new and delete serve every
// library, the module's containers included.
void* operator new(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    HeldMemoryScanner::Note(block, size);
    return block;
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ::operator new(size, std::nothrow);
}

void operator delete(void* block) noexcept
{
    if (block != nullptr)
        HeldMemoryScanner::Freed(block, malloc_usable_size(block));
    std::free(block);
}

void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
#endif
