#pragma once

// A program started by a test that stops at points of its own: it prints a
// line naming the point and waits for a line on its standard input before it
// goes on. The test reads the child's state at each point (its memory, say)
// while the child waits. Every wait has a deadline that only a hang reaches.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class PausingChild {
public:
    static constexpr auto Deadline = std::chrono::seconds(300);

    // Starts `program` with `arguments`; its standard error stays the test's.
    PausingChild(const std::string& program, const std::vector<std::string>& arguments)
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            throw std::runtime_error("pipe2 failed");
        }
        // Made before the fork: the child only calls what is safe after it.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        fromChild = out[0];
        if (pid < 0)
            throw std::runtime_error("fork failed");
    }

    ~PausingChild()
    {
        if (toChild >= 0)
            close(toChild);
        if (fromChild >= 0)
            close(fromChild);
        if (pid > 0 && !status) {
            kill(pid, SIGKILL);
            int ignored = 0;
            waitpid(pid, &ignored, 0);
        }
    }

    PausingChild(const PausingChild&) = delete;
    PausingChild& operator=(const PausingChild&) = delete;

    pid_t Pid() const { return pid; }

    // In the child: names the point on standard output, then waits until the
    // test lets it go on (or is gone).
    static void StopAt(const std::string& point)
    {
        const std::string line = point + "\n";
        for (std::size_t sent = 0; sent < line.size();) {
            const ssize_t put = write(STDOUT_FILENO, line.data() + sent, line.size() - sent);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return;
            sent += static_cast<std::size_t>(put);
        }
        char c = 0;
        for (;;) {
            const ssize_t got = read(STDIN_FILENO, &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || c == '\n')
                return;
        }
    }

    // The next point the child stops at; empty when it ended or hung first.
    std::string NextPoint()
    {
        const auto until = std::chrono::steady_clock::now() + Deadline;
        for (;;) {
            const auto newline = pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::string();
            pollfd wait{fromChild, POLLIN, 0};
            const int ready = poll(&wait, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return std::string();
            char buffer[256];
            const ssize_t got = read(fromChild, buffer, sizeof buffer);
            if (got <= 0)
                return std::string();
            pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Lets the child go on from the point it waits at.
    void GoOn()
    {
        const char newline = '\n';
        while (write(toChild, &newline, 1) < 0 && errno == EINTR) {
        }
    }

    // The child's wait status once it ended; none if it is still running at
    // the deadline (it is then killed).
    std::optional<int> End()
    {
        if (!status) {
            const auto until = std::chrono::steady_clock::now() + Deadline;
            int result = 0;
            pid_t reaped = 0;
            while ((reaped = waitpid(pid, &result, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
                // The child is waited for, not timed: the deadline only ends a hang.
                pollfd none{-1, 0, 0};
                poll(&none, 0, 10);
            }
            if (reaped == pid)
                status = result;
        }
        return status;
    }

private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string pending;
    std::optional<int> status;
};
