#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

std::string Compose(ErrorCode code, const std::string& message, const std::string& details)
{
    std::string text = message;
    if (!details.empty()) {
        text += ' ';
        text += details;
    }
    text += " Error code [";
    text += std::to_string(static_cast<std::int32_t>(code));
    text += ']';
    return text;
}

} // namespace

TerminalException::TerminalException(ErrorCode code, const std::string& message, const std::string& details)
    : code(code), message(message), details(details), whatText(Compose(code, message, details))
{
}

} // namespace Dov::Ziruvorozo::Terminal
