/*
 * Renders a double as fixed-point text in the classic locale, then trims a run of zero decimals
 * down to one.
 */
#include "Terminal/Foundation/NumberFormat.h"

#include <locale>
#include <sstream>

namespace Dov::Ziruvorozo::Terminal {

std::string ToString(double number, int precision)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream.setf(std::ios::fixed, std::ios::floatfield);
    stream.precision(precision > 0 ? precision : 0);
    stream << number;
    std::string text = stream.str();
    if (precision > 0) {
        const auto last = text.find_last_not_of('0');
        // When every decimal is zero, keeps one. For example, 1.0 with precision 2 gives "1.00":
        // the last non-'0' is the '.', and erasing from two past it leaves "1.0".
        if (last != std::string::npos && text[last] == '.')
            text.erase(last + 2);
    }
    return text;
}

} // namespace Dov::Ziruvorozo::Terminal
