#include "Terminal/Foundation/CompareVersions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Consecutive dots give empty components, a leading dot an empty first one;
// a trailing dot adds none.
std::vector<std::string> Components(const std::string& text)
{
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string::npos) {
            components.push_back(text.substr(start));
            break;
        }
        components.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return components;
}

// Leading white space, an optional sign and at least one digit; whatever
// follows the digits is ignored. Nothing outside the 32-bit signed range.
std::optional<int> ToInteger(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

int CompareVersions(std::string first, std::string second)
{
    if (first == second)
        return 0;
    const auto older = Components(first);
    const auto newer = Components(second);
    for (std::size_t i = 0; i < older.size(); ++i) {
        if (i >= newer.size())
            return -1;
        const auto a = ToInteger(older[i]);
        const auto b = ToInteger(newer[i]);
        if (a && b) {
            if (*a != *b)
                return *b > *a ? 1 : -1;
        } else if (older[i] != newer[i]) {
            return newer[i] > older[i] ? 1 : -1;
        }
    }
    return -1;
}

} // namespace Dov::Ziruvorozo::Terminal
