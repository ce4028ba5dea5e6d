#pragma once

#include "Terminal/Card/Version.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// "1.2.3.4 text": the four numbers in decimal joined by ".", one blank, then
// the version's text (the blank stays when the text is empty).
std::string ToString(const Version& version);

} // namespace Dov::Ziruvorozo::Terminal
