#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {

// The virtual card and the loopback peers keep plain byte vectors; the
// library keeps `bytes`, which wipe themselves. Tests cross between the two.
using PlainBytes = std::vector<std::uint8_t>;

inline PlainBytes Plain(const bytes& value)
{
    return PlainBytes(value.begin(), value.end());
}

inline std::vector<PlainBytes> Plain(const std::vector<bytes>& values)
{
    std::vector<PlainBytes> out;
    out.reserve(values.size());
    for (const auto& value : values)
        out.push_back(Plain(value));
    return out;
}

inline bytes Wiping(const PlainBytes& value)
{
    return bytes(value.begin(), value.end());
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
