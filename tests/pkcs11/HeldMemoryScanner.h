#pragma once

// Looks for byte strings that must not be left behind (a derived key's
// value) in the heap blocks the process allocates while the scanner is
// armed: in those it still holds, and in every block it frees. Under a
// sanitizer it uses the sanitizer's allocation hooks, so it sees every
// allocation of the module too; otherwise this program's own operator new
// and delete note the blocks (which the module's containers use as well).

#include <cstdint>
#include <vector>

namespace HeldMemoryScanner {

// From now on notes each block allocated (cleared, so that it shows only
// what its new owner writes into it) and looks into each block freed, for
// these patterns (at most 8, at most 64 bytes each). The caller's own copies
// of the patterns are made before arming, so that they are not found.
void Arm(const std::vector<std::vector<std::uint8_t>>& patterns);

// Per pattern, how many blocks allocated since Arm and not freed yet hold it.
// -1 for every pattern when more blocks were held than the scanner can note.
std::vector<int> HeldHits();

// Stops watching; returns, per pattern, how many freed blocks held it.
std::vector<int> Disarm();

} // namespace HeldMemoryScanner
