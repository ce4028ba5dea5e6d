#pragma once

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A number in fixed notation with `precision` decimals, '.' as the decimal
// point and no grouping. With a positive precision a value whose decimals are
// all zero keeps exactly one of them ("1.0"); any other text is left as
// written, trailing zeros included ("1.50").
std::string ToString(double number, int precision);

} // namespace Dov::Ziruvorozo::Terminal
