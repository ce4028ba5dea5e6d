#pragma once

#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The applet's version as the card reports it: up to four numbers and a text.
struct Version {
    std::int32_t Number1 = 0;
    std::int32_t Number2 = 0;
    std::int32_t Number3 = 0;
    std::int32_t Number4 = 0;
    std::string Text;

    bool operator==(const Version& other) const
    {
        return Number1 == other.Number1 && Number2 == other.Number2 && Number3 == other.Number3
            && Number4 == other.Number4 && Text == other.Text;
    }
    bool operator!=(const Version& other) const { return !(*this == other); }
};

} // namespace Dov::Ziruvorozo::Terminal
