/*
 * Tests the SigPipeBlock guard. While the guard lives, SIGPIPE is blocked for the calling thread.
 * A SIGPIPE raised in that time stays pending and is gone once the guard ends. If the caller had
 * already blocked SIGPIPE, both the block and the pending signal are left in place.
 */
#include "Cas/SigPipeBlock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include <pthread.h>

namespace Dov::Ziruvorozo::Cas {
namespace {

bool Pending()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

bool Blocked()
{
    sigset_t mask;
    // A null set with SIG_BLOCK only reads the current mask and changes nothing.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

// SIGPIPE keeps its default action here: a signal that got through would end
// the test program.
TEST(SigPipeBlock, ASigPipeRaisedInsideIsSwallowed)
{
    ASSERT_FALSE(Blocked());
    {
        SigPipeBlock block;
        EXPECT_TRUE(Blocked());
        // pthread_kill aims at this thread, so while it is blocked the signal waits as pending.
        pthread_kill(pthread_self(), SIGPIPE);
        EXPECT_TRUE(Pending());
    }
    EXPECT_FALSE(Pending());
    EXPECT_FALSE(Blocked());
}

TEST(SigPipeBlock, ACallersOwnBlockIsLeftAsItWas)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    {
        SigPipeBlock block;
        pthread_kill(pthread_self(), SIGPIPE);
    }
    EXPECT_TRUE(Blocked());
    EXPECT_TRUE(Pending()) << "the caller blocked it: the caller takes it";

    const timespec noWait{0, 0};
    // A zero-timeout sigtimedwait consumes the pending signal, so unblocking afterwards does not
    // deliver it.
    EXPECT_EQ(sigtimedwait(&set, nullptr, &noWait), SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace
} // namespace Dov::Ziruvorozo::Cas
