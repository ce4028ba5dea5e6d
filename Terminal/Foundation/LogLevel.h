#pragma once

#include <cstdint>
#include <istream>

namespace Dov::Ziruvorozo::Terminal {

// Severity of a log line; lower is more severe. The numbers are the log
// back end's severities. Configuration words: "CRITICAL", "ERR", "WARN",
// "INFO", "DEBUG".
enum class LogLevel : std::int32_t {
    Emergency = 0,
    Alert = 1,
    Critical = 2,
    Error = 3,
    Warning = 4,
    Notice = 5,
    Info = 6,
    Debug = 7,
};

// Reads an integer; the level changes only when the read succeeds.
inline std::istream& operator>>(std::istream& in, LogLevel& level)
{
    std::int32_t value = 0;
    if (in >> value)
        level = static_cast<LogLevel>(value);
    return in;
}

} // namespace Dov::Ziruvorozo::Terminal
