#pragma once

#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Apdu/ApduResponse.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// A secure-messaging channel in force on one card: every command the card
// sends passes WrapCommand, every final answer (after any GET RESPONSE)
// passes UnwrapResponse. Held in shared pointers made from the concrete
// class; the card calls it under its own mutex only, which keeps wrap,
// exchange and unwrap in step with the card's send sequence counter.
class ISecureChannel {
public:
    // Largest plain data field one wrapped command can carry (231 for both
    // generations); the card cuts longer data into chained pieces of this size.
    virtual std::uint8_t GetMaxDataLength() = 0;
    // The protected form of a plain command. Data longer than
    // GetMaxDataLength raise -8 "Data to long for wrapping.", and so does
    // any command once the session has ended (see SessionEnded).
    virtual ApduCommand WrapCommand(const ApduCommand& command) = 0;
    // The plain form of a whole protected answer; the answer is trusted only
    // once its MAC has checked. Anything that fails the channel's checks
    // raises -8. The one unprotected answer let through is an error status
    // word without data (the card reports a broken or missing secure-messaging
    // object so): it comes back as it is and ends the session.
    virtual ApduResponse UnwrapResponse(const ApduResponse& response) = 0;
    // True once the card has ended the secure session by answering without
    // protection. The channel then refuses to wrap anything; CardBase closes
    // it as soon as it has unwrapped that answer.
    virtual bool SessionEnded() const { return false; }
    virtual ~ISecureChannel() = default;
};

} // namespace Dov::Ziruvorozo::Terminal
