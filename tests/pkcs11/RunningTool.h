#pragma once

// A host program run by the shell while the test reads its output as it
// comes and writes to its input: for a program that waits for a key between
// its steps, or sleeps before it ends, which the test answers or stops once
// the lines it expects have appeared. No fixed time decides anything here:
// the deadlines are for a program that hangs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>

namespace Pkcs11Test {

class RunningTool {
public:
    static constexpr std::chrono::seconds Hang{90};

    // Runs `command` with /bin/sh in a process group of its own; standard
    // output and error go to one pipe, standard input comes from a socket
    // (written without SIGPIPE should the program have ended).
    explicit RunningTool(const std::string& command)
    {
        int in[2];
        int out[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
            return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        if (pid < 0) {
            close(in[1]);
            close(out[0]);
            return;
        }
        // Set on both sides: a Stop() right after the fork still reaches the group.
        setpgid(pid, pid);
        toTool = in[1];
        fromTool = out[0];
    }

    ~RunningTool()
    {
        Stop();
        CloseInput();
        if (fromTool >= 0)
            close(fromTool);
    }

    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    bool Started() const { return pid > 0; }
    const std::string& Output() const { return output; }
    bool Shows(const std::string& text) const { return output.find(text) != std::string::npos; }

    bool Send(const std::string& text)
    {
        std::size_t sent = 0;
        while (toTool >= 0 && sent < text.size()) {
            const ssize_t n = send(toTool, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return sent == text.size();
    }

    void CloseInput()
    {
        if (toTool >= 0)
            close(toTool);
        toTool = -1;
    }

    // Waits until the output holds `text` `count` times; false when the
    // program closed its output before, or past the hang deadline.
    bool WaitFor(const std::string& text, std::size_t count = 1)
    {
        const auto deadline = std::chrono::steady_clock::now() + Hang;
        while (Occurrences(text) < count)
            if (!ReadMore(deadline))
                return Occurrences(text) >= count;
        return true;
    }

    // Reads the output to its end and gives the exit status as waitpid()
    // reports it; -1 when the program has not ended by the hang deadline
    // (it is stopped then).
    int Finish()
    {
        const auto deadline = std::chrono::steady_clock::now() + Hang;
        while (ReadMore(deadline)) {
        }
        if (!ended) {
            Stop();
            return -1;
        }
        int status = -1;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
            pid = -1;
        return status;
    }

    // Ends the program and whatever it started, at once.
    void Stop()
    {
        if (pid <= 0)
            return;
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    std::size_t Occurrences(const std::string& text) const
    {
        std::size_t count = 0;
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size()))
            ++count;
        return count;
    }

    // Appends what the program wrote; false at the end of its output or at the deadline.
    bool ReadMore(std::chrono::steady_clock::time_point deadline)
    {
        if (fromTool < 0 || ended)
            return false;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0)
                return false;
            pollfd ready{fromTool, POLLIN, 0};
            const int polled = poll(&ready, 1, static_cast<int>(left));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = read(fromTool, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ended = true;
                return false;
            }
            output.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
    }

    pid_t pid = -1;
    int toTool = -1;
    int fromTool = -1;
    bool ended = false;
    std::string output;
};

} // namespace Pkcs11Test
