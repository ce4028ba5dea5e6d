#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// Encoders of the file records. Every child is written, an empty one with
// length 0. A value or record too long for a 16-bit length raises -4
// "Tag value to large." rather than being written with a wrapped length.

// Constructed element `tag` holding the texts as children 01, 02, ... in order.
bytes EncodeTextRecord(std::uint8_t tag, std::initializer_list<const std::string*> fields);
// One primitive element.
bytes EncodePrimitiveRecord(std::uint8_t tag, const bytes& value);

} // namespace Dov::Ziruvorozo::Terminal
