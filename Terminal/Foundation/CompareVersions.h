#pragma once

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// Compares two dotted version texts ("3.9.12"): 0 when the texts are
// identical, 1 when `first` is older than `second`, -1 otherwise.
//
// The components (split at ".", an empty text having none) are compared in
// order, as numbers when both read as decimal integers, else as texts; the
// first component that differs decides. Versions that agree in every
// component one of them has compare as -1, so a version that only adds a
// component is never offered as newer, and texts that differ only in how a
// number is written ("03" against "3") compare as -1 too.
int CompareVersions(std::string first, std::string second);

} // namespace Dov::Ziruvorozo::Terminal
