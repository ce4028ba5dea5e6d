#pragma once

#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Apdu/ApduResponse.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// A secure-messaging channel in force on one card. Held in shared pointers;
// the card calls it under its own mutex only.
class ISecureChannel {
public:
    // Largest plain data field one wrapped command can carry.
    virtual std::uint8_t GetMaxDataLength() = 0;
    // Raises -8 "Data to long for wrapping." for data above GetMaxDataLength.
    virtual ApduCommand WrapCommand(const ApduCommand& command) = 0;
    // Takes the whole protected answer (after any GET RESPONSE); raises -8
    // when the answer fails the channel's checks.
    virtual ApduResponse UnwrapResponse(const ApduResponse& response) = 0;
    virtual ~ISecureChannel() = default;
};

} // namespace Dov::Ziruvorozo::Terminal
