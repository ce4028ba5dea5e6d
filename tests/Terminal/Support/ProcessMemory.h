#pragma once

// What another process keeps in its writable memory: every page of its
// writable mappings that is in memory, its heap, stacks and data alike. An
// allocator keeps a freed block's bytes until it hands the block out again
// (a sanitizer's quarantine for a long while), so freed memory is searched
// as well as live memory. The searching process reads the other's memory
// through /proc: the patterns it looks for never enter the other process.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ProcessMemory {

using Pattern = std::vector<std::uint8_t>;

namespace Detail {

// Address-space reservations this large are a sanitizer's shadow, never
// program data; reading their page tables alone would take minutes.
constexpr std::uint64_t LargestRegion = std::uint64_t{64} << 30;
constexpr std::uint64_t PresentOrSwapped = std::uint64_t{3} << 62;

struct Region {
    std::uint64_t begin;
    std::uint64_t end;
};

inline std::vector<Region> WritableRegions(pid_t pid)
{
    std::vector<Region> regions;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        const auto dash = range.find('-');
        if (dash == std::string::npos || permissions.size() < 2 || permissions[1] != 'w')
            continue;
        const Region region{std::stoull(range.substr(0, dash), nullptr, 16),
                            std::stoull(range.substr(dash + 1), nullptr, 16)};
        if (region.end > region.begin && region.end - region.begin <= LargestRegion)
            regions.push_back(region);
    }
    return regions;
}

inline void CountIn(const std::vector<std::uint8_t>& data, const std::vector<Pattern>& patterns,
                    std::vector<int>& counts)
{
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const Pattern& pattern = patterns[i];
        if (pattern.empty())
            continue;
        const auto* at = data.data();
        const auto* const end = data.data() + data.size();
        while (static_cast<std::size_t>(end - at) >= pattern.size()) {
            const void* found = memmem(at, static_cast<std::size_t>(end - at), pattern.data(), pattern.size());
            if (found == nullptr)
                break;
            ++counts[i];
            at = static_cast<const std::uint8_t*>(found) + 1;
        }
    }
}

} // namespace Detail

// Per pattern, how often it occurs in the writable memory of `pid`; the
// process should be waiting, so that what is read is one state of it. A
// pattern across two pages that are both in memory and adjacent is found.
inline std::vector<int> Count(pid_t pid, const std::vector<Pattern>& patterns)
{
    std::vector<int> counts(patterns.size(), 0);
    const std::string proc = "/proc/" + std::to_string(pid);
    const int memory = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    const int pagemap = open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0 || pagemap < 0) {
        if (memory >= 0)
            close(memory);
        if (pagemap >= 0)
            close(pagemap);
        return std::vector<int>(patterns.size(), -1);
    }
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));

    // One run of adjacent pages in memory at a time, so that a pattern
    // across a page boundary is seen; a page that cannot be read ends a run.
    std::vector<std::uint8_t> run;
    const auto endRun = [&] {
        Detail::CountIn(run, patterns, counts);
        run.clear();
    };
    std::vector<std::uint64_t> entries;
    std::vector<std::uint8_t> bytes(page);
    for (const Detail::Region& region : Detail::WritableRegions(pid)) {
        const std::uint64_t pages = (region.end - region.begin) / page;
        constexpr std::uint64_t Batch = 4096;
        for (std::uint64_t first = 0; first < pages; first += Batch) {
            const std::uint64_t count = pages - first < Batch ? pages - first : Batch;
            entries.assign(count, 0);
            const off_t at = static_cast<off_t>((region.begin / page + first) * sizeof(std::uint64_t));
            const ssize_t got = pread(pagemap, entries.data(), count * sizeof(std::uint64_t), at);
            const std::uint64_t known = got > 0 ? static_cast<std::uint64_t>(got) / sizeof(std::uint64_t) : 0;
            for (std::uint64_t i = 0; i < count; ++i) {
                if (i >= known || (entries[i] & Detail::PresentOrSwapped) == 0) {
                    endRun();
                    continue;
                }
                const std::uint64_t address = region.begin + (first + i) * page;
                if (pread(memory, bytes.data(), page, static_cast<off_t>(address)) != static_cast<ssize_t>(page)) {
                    endRun();
                    continue;
                }
                run.insert(run.end(), bytes.begin(), bytes.end());
            }
        }
        endRun();
    }
    close(memory);
    close(pagemap);
    return counts;
}

} // namespace ProcessMemory
