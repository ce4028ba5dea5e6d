#pragma once

#include <signal.h>

namespace Dov::Ziruvorozo::Cas {

// Keeps SIGPIPE off the calling thread for one exchange with a peer. The TLS
// layer writes to the socket without MSG_NOSIGNAL, so a peer that closes
// early would otherwise end the host process. A SIGPIPE raised meanwhile is
// taken off the thread before the old mask comes back, unless one was
// already pending or blocked when the scope began.
class SigPipeBlock {
public:
    SigPipeBlock() noexcept;
    ~SigPipeBlock();
    SigPipeBlock(const SigPipeBlock&) = delete;
    SigPipeBlock& operator=(const SigPipeBlock&) = delete;

private:
    sigset_t _previousMask;
    bool _blocked = false;
    bool _leavePending = false;
};

} // namespace Dov::Ziruvorozo::Cas
