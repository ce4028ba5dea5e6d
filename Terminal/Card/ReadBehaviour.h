#pragma once

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// Bit set for Card::Get; callers normally pass both bits (cache first).
enum class ReadBehaviour : std::int32_t {
    ReadFromCache = 1,
    ReadFromCard = 2,
};

constexpr ReadBehaviour operator|(ReadBehaviour a, ReadBehaviour b)
{
    return static_cast<ReadBehaviour>(static_cast<std::int32_t>(a) | static_cast<std::int32_t>(b));
}

constexpr bool HasFlag(ReadBehaviour value, ReadBehaviour flag)
{
    return (static_cast<std::int32_t>(value) & static_cast<std::int32_t>(flag)) != 0;
}

} // namespace Dov::Ziruvorozo::Terminal
