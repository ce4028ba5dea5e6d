#pragma once

// Looks into every block the process frees while it is armed, for byte
// strings that must not be left behind (a PIN, a key). Under a sanitizer it
// uses the sanitizer's free hook; otherwise this program's own free() and
// operator delete look first and then hand the block on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FreedMemoryScanner {

// Watches for these patterns from now on (at most 8, at most 64 bytes each);
// forgets earlier findings.
void Arm(const std::vector<std::vector<std::uint8_t>>& patterns);
// Stops watching; returns, per pattern, how many freed blocks held it.
std::vector<int> Disarm();

} // namespace FreedMemoryScanner
