#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// A card's answer: the status word (SW1 high, SW2 low) and the data before it.
struct ApduResponse {
    std::uint16_t sw = 0;
    bytes data;
};

// Splits a received answer into data and status word. Fewer than two bytes
// is no answer at all and raises -5.
ApduResponse DecodeApdu(const bytes& received);

} // namespace Dov::Ziruvorozo::Terminal
