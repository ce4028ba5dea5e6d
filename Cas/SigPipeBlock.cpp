/*
 * Blocks SIGPIPE on the calling thread for one scope, then restores the earlier mask. Before
 * restoring it, the destructor takes off any SIGPIPE that became pending during the scope. The
 * constructor records whether a SIGPIPE was already blocked or pending, or whether blocking
 * failed; in those cases the destructor leaves the pending signal alone.
 */
#include "Cas/SigPipeBlock.h"

#include <cerrno>
#include <ctime>

#include <pthread.h>

namespace Dov::Ziruvorozo::Cas {

namespace {

sigset_t SigPipeOnly()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool SigPipePending()
{
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

} // namespace

SigPipeBlock::SigPipeBlock() noexcept
{
    const sigset_t set = SigPipeOnly();
    sigemptyset(&_previousMask);
    _blocked = pthread_sigmask(SIG_BLOCK, &set, &_previousMask) == 0;
    _leavePending = !_blocked || sigismember(&_previousMask, SIGPIPE) == 1 || SigPipePending();
}

SigPipeBlock::~SigPipeBlock()
{
    if (!_blocked)
        return;
    const int savedErrno = errno;
    if (!_leavePending && SigPipePending()) {
        const sigset_t set = SigPipeOnly();
        const timespec noWait{0, 0};
        // A zero timeout takes the pending signal without waiting; only an interruption by another
        // signal repeats the attempt.
        while (sigtimedwait(&set, nullptr, &noWait) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &_previousMask, nullptr);
    errno = savedErrno;
}

} // namespace Dov::Ziruvorozo::Cas
