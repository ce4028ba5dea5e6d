/*
 * Sends RESET RETRY COUNTER and keeps the Pin object's tries count in step with the card's answer;
 * ResetPin prepares the value and ResetRetryCounter builds and sends it, each wiping its copy of
 * the secret when it leaves.
 */
#include "manager/CardLibrary/PinReset.h"

#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

void ResetRetryCounter(ICommandHandler& handler, std::uint8_t reference, const std::string& value)
{
    ApduCommand command = MakeApdu(0x00, 0x2C, value.empty() ? 0x03 : 0x02, reference);
    command.data.assign(value.begin(), value.end());
    // Clears the command data on leaving, whether Send returns or throws.
    WipeOnExit wipe(command.data);
    handler.Send(command);
}

void ResetPin(Pin& pin, const std::string& value)
{
    std::string replacement = value;
    struct Wipe {
        std::string& text;
        ~Wipe() { WipeSecret(text); }
    } wipe{replacement};

    if (replacement.empty()) {
        // Without its length the blank value would be a guess the card may refuse.
        if (!pin.GetMaxLength())
            throw TerminalException(ErrorCode::InvalidArgument, "PIN length is unknown.");
        // Example: a maximum length of 8 gives nine blanks.
        replacement.assign(static_cast<std::size_t>(*pin.GetMaxLength()) + 1, ' ');
    }
    const std::uint8_t reference = ToByte(pin.GetName());
    const auto handler = pin.GetCommandHandler();
    try {
        ResetRetryCounter(*handler, reference, replacement);
    } catch (const TerminalException& e) {
        // Only a verification failure with two-character details is read as the tries left; any
        // other failure leaves the counter alone.
        if (e.code == ErrorCode::PinVerificationFailed && e.details.size() == 2) {
            try {
                pin.SetRemTries(ToByte(e.details));
            } catch (const TerminalException&) {
                // Details that are no tries count leave the counter as it was.
            }
        }
        throw;
    }
    pin.SetRemTries(pin.GetMaxTries());
}

} // namespace Dov::Ziruvorozo::Terminal
