#pragma once

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal::WinSCard {

// pcsc-lite returns its result codes as a 64-bit `long` holding the unsigned
// 32-bit value (0x80100068 is positive there); the system compares and
// prints them as the signed 32-bit values (-2146434968).
constexpr std::int32_t ToCode(long result)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(result));
}

} // namespace Dov::Ziruvorozo::Terminal::WinSCard
