/*
 * Carries out a Pin's card operations, verify, change and reset, and keeps RemTries in step with
 * the card. Each takes the PIN reference from the object's name, sends its command through the
 * command handler and on failure calls OnFailure from the catch block; only when nothing threw
 * does RemTries return to MaxTries. PIN text copies live in PinText so they are wiped on every
 * exit.
 */
#include "Terminal/Card/Pin.h"

#include "Terminal/Apdu/SecurityCommands.h"
#include "Terminal/Apdu/StatusWords.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

// A PIN text copy that is wiped however the operation ends.
struct PinText {
    std::string text;
    ~PinText() { WipeSecret(text); }
};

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
        // Rethrows the exception being handled; called outside a catch block this would end the
        // program with std::terminate.
        throw;
    } catch (const TerminalException& e) {
        const std::uint16_t sw = e.StatusWord();
        if (e.code == ErrorCode::InvalidResponse && StatusWords::IsWrongPin(sw)) {
            // The low nibble is the tries left: a wrong-PIN status word ending in 2 sets RemTries
            // to 2 and the details to "02".
            const auto tries = static_cast<std::uint8_t>(sw & 0x0F);
            SetRemTries(tries);
            throw TerminalException(ErrorCode::PinVerificationFailed, "Wrong PIN value.",
                                    ToString(bytes{tries}, Encoding::Hex), sw);
        }
        // An already mapped -6 still updates RemTries before passing on unchanged.
        if (e.code == ErrorCode::PinVerificationFailed && StatusWords::IsWrongPin(sw))
            SetRemTries(static_cast<std::uint8_t>(sw & 0x0F));
        throw;
    }
}

void Pin::BlankIfEmpty(std::string& text) const
{
    if (!text.empty())
        return;
    // Without its length the blank PIN would be a guess that may cost a try.
    if (!MaxLength)
        throw TerminalException(ErrorCode::InvalidArgument, "PIN length is unknown.");
    // MaxLength 8 gives nine blanks.
    text.assign(static_cast<std::size_t>(*MaxLength) + 1, ' ');
}

void Pin::Verify(const std::string& pin)
{
    const std::uint8_t reference = ToByte(GetName());
    PinText copy{pin};
    BlankIfEmpty(copy.text);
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
    // Unlike Verify and Reset, empty texts are refused here, not blanked.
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

void Pin::Reset(const std::string& value)
{
    const std::uint8_t reference = ToByte(GetName());
    PinText copy{value};
    BlankIfEmpty(copy.text);
    const auto handler = GetCommandHandler();
    try {
        ResetRetryCounter(*handler, reference, copy.text);
    } catch (...) {
        OnFailure();
    }
    SetRemTries(GetMaxTries());
}

} // namespace Dov::Ziruvorozo::Terminal
