#include "Terminal/Card/Pin.h"

#include "Terminal/Apdu/SecurityCommands.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

// A PIN text copy that is wiped however the operation ends.
struct PinText {
    std::string text;
    ~PinText() { WipeSecret(text); }
};

bool IsHexStatusWord(const std::string& text)
{
    if (text.size() != 4)
        return false;
    for (char c : text) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!digit)
            return false;
    }
    return true;
}

bool IsHexByte(const std::string& text)
{
    return text.size() == 2 && IsHexStatusWord(text + "00");
}

} // namespace

Pin::~Pin()
{
    WipeSecret(Value);
}

void Pin::SetValue(std::optional<bytes> value)
{
    ReplaceSecret(Value, std::move(value));
}

// Called inside a catch block: turns a refused PIN into -6 and keeps RemTries
// current, rethrowing every other failure unchanged.
void Pin::OnFailure()
{
    try {
        throw;
    } catch (const TerminalException& e) {
        if (e.code == ErrorCode::InvalidResponse && IsHexStatusWord(e.message)) {
            const auto sw = static_cast<std::uint16_t>(ToShort(e.message));
            if ((sw >> 8) == 0x63) {
                const auto tries = static_cast<std::uint8_t>(sw & 0x0F);
                SetRemTries(tries);
                throw TerminalException(
                    ErrorCode::PinVerificationFailed, "Wrong PIN value.", ToString(bytes{tries}, Encoding::Hex));
            }
        } else if (e.code == ErrorCode::PinVerificationFailed && IsHexByte(e.details)) {
            SetRemTries(ToByte(e.details));
        }
        throw;
    }
}

void Pin::Verify(const std::string& pin)
{
    const std::uint8_t reference = ToByte(GetName());
    PinText copy{pin};
    if (copy.text.empty()) {
        // Without its length the blank PIN would be a guess that may cost a try.
        if (!MaxLength)
            throw TerminalException(ErrorCode::InvalidArgument, "PIN length is unknown.");
        copy.text.assign(static_cast<std::size_t>(*MaxLength) + 1, ' ');
    }
    const auto handler = GetCommandHandler();
    try {
        VerifyPin(*handler, copy.text, reference);
    } catch (...) {
        OnFailure();
    }
    SetRemTries(GetMaxTries());
}

void Pin::Change(const std::string& current, const std::string& replacement)
{
    if (current.empty() || replacement.empty())
        throw TerminalException(ErrorCode::InvalidArgument, "Passed pin empty!");
    const std::uint8_t reference = ToByte(GetName());
    const auto handler = GetCommandHandler();
    try {
        ChangePin(*handler, current, replacement, reference);
    } catch (...) {
        OnFailure();
    }
    SetRemTries(GetMaxTries());
}

} // namespace Dov::Ziruvorozo::Terminal
