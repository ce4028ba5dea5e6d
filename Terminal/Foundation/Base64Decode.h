#pragma once

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// Standard Base64 decoding (the alphabet of base64_encode). Decoding stops
// at the first "=" or at the first character outside the alphabet; what
// follows is ignored. A final group of two or three characters gives one or
// two bytes, a single left-over character none.
std::string base64_decode(const std::string& encoded);

} // namespace Dov::Ziruvorozo::Terminal
