/*
 * Builds each exception's what() text once, at construction, from its code, message and details,
 * and keeps the status word and cause alongside.
 */
#include "Terminal/Foundation/TerminalException.h"

#include "Terminal/Foundation/Conversions.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Details join with one space. For example, -11 with "Unable to read configuration." and no
// details gives "Unable to read configuration. Error code [-11]".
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

TerminalException::TerminalException(ErrorCode code, const std::string& message, const std::string& details,
                                     std::uint16_t statusWord, std::shared_ptr<const TerminalException> cause)
    : code(code),
      message(message),
      details(details),
      whatText(Compose(code, message, details)),
      statusWord(statusWord),
      cause(std::move(cause))
{
}

TerminalException StatusWordException(std::uint16_t statusWord)
{
    // The status word is both the hexadecimal message and the StatusWord() field, so callers
    // branch on the number.
    return TerminalException(ErrorCode::InvalidResponse, ToString(statusWord, Encoding::Hex), std::string(),
                             statusWord);
}

} // namespace Dov::Ziruvorozo::Terminal
