#pragma once

// What the fork tests see of their threads and children: which system call a
// thread is blocked in, which thread is forking and whether the fork is done,
// and a child's end within a deadline only a hang reaches.

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace ForkProbe {

constexpr auto Deadline = std::chrono::seconds(60);

inline pid_t ThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The system call a thread of this process is blocked in; -1 while it runs.
// Read without the heap, so the reader holds no allocator lock that fork()
// would wait for.
inline long BlockedIn(pid_t thread)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(thread));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[256] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0 || text[0] < '0' || text[0] > '9')
        return -1;
    return std::strtol(text, nullptr, 10);
}

// Set by the handlers below once a test registers them with pthread_atfork
// after the library's: the thread that forks (before the library's prepare
// handlers run), and the fork's end in the parent.
inline std::atomic<pid_t> forker{0};
inline std::atomic<bool> forked{false};

inline void OnPrepare()
{
    forker = ThreadId();
}

inline void OnParent()
{
    forked = true;
}

// The child's wait status once it has ended; none when it is still running
// at `until`, after which it is killed and reaped.
inline std::optional<int> WaitForChild(pid_t child, std::chrono::steady_clock::time_point until)
{
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reaped != 0)
        return status;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return std::nullopt;
}

} // namespace ForkProbe
