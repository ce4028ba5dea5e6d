/*
 * Formats with std::to_string, so numbers 10, -1, 0, 0 and empty text give "10.-1.0.0 ".
 */
#include "Terminal/Card/VersionText.h"

namespace Dov::Ziruvorozo::Terminal {

std::string ToString(const Version& version)
{
    return std::to_string(version.Number1) + "." + std::to_string(version.Number2) + "."
        + std::to_string(version.Number3) + "." + std::to_string(version.Number4) + " " + version.Text;
}

} // namespace Dov::Ziruvorozo::Terminal
