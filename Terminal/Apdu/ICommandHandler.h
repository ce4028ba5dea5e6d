#pragma once

#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Apdu/ApduResponse.h"

#include <cstdint>
#include <memory>

namespace Dov::Ziruvorozo::Terminal {

// The one channel to a card. The PC/SC connection, the card object (which adds
// secure messaging and GET RESPONSE), the virtual card and test fakes all plug
// in here, so nothing above the PC/SC layer knows which one it talks to.
//
// Card objects keep a weak reference to the handler they were made on (taken
// with weak_from_this), so a handler owned by a shared_ptr that has gone makes
// their operations fail with -13 instead of touching freed memory. Derived
// classes must not add an enable_shared_from_this base of their own; use
// shared_from_this() here and cast.
class ICommandHandler : public std::enable_shared_from_this<ICommandHandler> {
public:
    virtual std::uint8_t GetMaxDataLength() = 0;
    virtual void BeginTransaction() = 0;
    virtual void EndTransaction() = 0;
    virtual bool IsPresent() = 0;
    virtual void Reset() = 0;
    // Returns the answer whatever its status word; judging it is the caller's job.
    virtual ApduResponse Send(const ApduCommand& command) = 0;
    virtual ~ICommandHandler() = default;
};

} // namespace Dov::Ziruvorozo::Terminal
