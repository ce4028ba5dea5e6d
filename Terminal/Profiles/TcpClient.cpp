/*
 * A TCP client with blocking behaviour, built on non-blocking POSIX sockets. Each connect, send
 * and receive waits with poll against its own Deadline, so a call's timeout bounds the whole
 * operation rather than each single wait. Connect resolves the host, tries the addresses in order
 * and keeps the first one that connects in socket. SendData and ReadData share Transfer, which
 * loops until the whole buffer has moved. Every failure throws TerminalException with
 * InvalidState, and a timeout or a closed peer also closes the socket, so later non-empty
 * transfers fail as lost.
 */
#include "Terminal/Profiles/TcpClient.h"

#include "Terminal/Foundation/TerminalException.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>

namespace Dov::Ziruvorozo::Terminal {

namespace {

using Clock = std::chrono::steady_clock;

const char* const ConnectFailed = "Cannot connect to the socket. Error code: ";
const char* const SendFailed = "Cannot send data to the socket. Error code: ";
const char* const ReceiveFailed = "Cannot receive data to the socket. Error code: ";

[[noreturn]] void Fail(const std::string& message)
{
    throw TerminalException(ErrorCode::InvalidState, message);
}

[[noreturn]] void FailWithErrno(const char* message, int error)
{
    Fail(message + std::to_string(error));
}

// The end of one operation's time-out; huge time-outs mean "no end".
class Deadline {
public:
    explicit Deadline(std::uint64_t milliseconds)
    {
        const Clock::time_point now = Clock::now();
        // Room is the number of milliseconds left before the clock's maximum. A timeout at least
        // that large, such as UINT64_MAX, becomes time_point::max() instead of overflowing now
        // plus the timeout.
        const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
        end = milliseconds >= static_cast<std::uint64_t>(room.count())
                  ? Clock::time_point::max()
                  : now + std::chrono::milliseconds(milliseconds);
    }

    bool Passed() const { return Clock::now() >= end; }

    // What is left, rounded up so a wait never ends before the deadline.
    int RemainingMilliseconds() const
    {
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return 0;
        // Rounding up turns 0.3 ms left into 1, where truncation would give 0 and make poll return
        // at once. The clamp is needed because poll takes an int.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        return left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }

private:
    Clock::time_point end;
};

// Sleeps until the socket is ready for `events` (or has an error or hang-up
// that the next call will report); false when the deadline passes first.
bool WaitUntilReady(int fd, short events, const Deadline& deadline, const char* failure)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        // Poll can return 0 before the deadline, for example after an INT_MAX-clamped wait, so
        // Passed is checked again and the loop goes on with the recomputed remainder.
        const int ready = ::poll(&entry, 1, deadline.RemainingMilliseconds());
        if (ready > 0)
            return true;
        if (ready == 0) {
            if (deadline.Passed())
                return false;
            continue;
        }
        // errno is saved at once, before another call can overwrite it; EINTR loops back with the
        // remaining time recomputed.
        const int error = errno;
        if (error != EINTR)
            FailWithErrno(failure, error);
    }
}

// 0 when the non-blocking socket got connected in time, else the errno to report.
int ConnectWithin(int fd, const sockaddr* address, socklen_t length, const Deadline& deadline)
{
    if (::connect(fd, address, length) == 0)
        return 0;
    const int error = errno;
    // For a non-blocking socket both EINPROGRESS and EINTR leave the connection going on
    // asynchronously, so both wait for writability.
    if (error != EINPROGRESS && error != EINTR)
        return error;
    if (!WaitUntilReady(fd, POLLOUT, deadline, ConnectFailed))
        return ETIMEDOUT;
    int result = 0;
    socklen_t size = sizeof(result);
    // Once the socket is writable, SO_ERROR holds the connect's outcome: 0 on success, otherwise
    // the errno it failed with.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0)
        return errno;
    return result;
}

bool WouldBlock(int error)
{
    // EINTR is counted here so an interrupted send or recv is retried after the next poll.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

TcpClient::TcpClient(std::string host, std::uint16_t port) : host(std::move(host)), port(port)
{
}

TcpClient::~TcpClient()
{
    Close();
}

void TcpClient::Close()
{
    // -1 marks "no socket", which makes Close safe to call repeatedly, as the destructor and the
    // failure paths do.
    if (socket != -1) {
        ::close(socket);
        socket = -1;
    }
}

void TcpClient::Connect(std::uint64_t timeout)
{
    // A repeated Connect drops any earlier connection first.
    Close();
    const Deadline deadline(timeout);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as decimal text, so no service-name lookup is needed.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
        Fail("unknown ost name");
    // The address list is freed on every exit from here on, including the throws.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

    bool created = false;
    int lastError = 0;
    // All addresses share one deadline, so the whole attempt, across every address, stays within
    // the timeout.
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        // SOCK_NONBLOCK is what lets ConnectWithin bound the connect with poll; SOCK_CLOEXEC keeps
        // the descriptor out of child processes.
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                address->ai_protocol);
        if (fd < 0) {
            // A socket() error is remembered only until some socket has been created; after that,
            // connect errors take its place.
            if (!created)
                lastError = errno;
            continue;
        }
        created = true;
        lastError = ConnectWithin(fd, address->ai_addr, address->ai_addrlen, deadline);
        if (lastError == 0) {
            socket = fd;
            return;
        }
        ::close(fd);
        // Stops at once when time has run out, reporting the last address's error.
        if (deadline.Passed())
            break;
    }
    // Reached when no address gave a socket at all, as distinct from sockets that would not
    // connect.
    if (!created)
        Fail("Cannot create socket.");
    FailWithErrno(ConnectFailed, lastError);
}

void TcpClient::SendData(const bytes& data, std::uint64_t timeout)
{
    static const Direction sending{POLLOUT, SendFailed, "Timeout when sending data to the socket.",
                                   "Connection lost when sending data to the socket."};
    // Send may move only part of the buffer; Transfer advances done by the count returned and
    // calls again.
    Transfer(data.size(), timeout, sending, [&](std::size_t done) {
        // A peer that has gone must end in an error here, never in SIGPIPE. MSG_DONTROUTE
        // changes nothing on a connected TCP socket: its route was fixed at connect.
        return ::send(socket, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTROUTE);
    });
}

void TcpClient::ReadData(bytes& buffer, std::uint64_t timeout)
{
    static const Direction receiving{POLLIN, ReceiveFailed, "Timeout when receiving data to the socket.",
                                     "Connection lost when receiving data to the socket."};
    Transfer(buffer.size(), timeout, receiving, [&](std::size_t done) {
        // A return of 0 means the peer closed the connection, which Transfer reports as lost.
        return ::recv(socket, buffer.data() + done, buffer.size() - done, 0);
    });
}

void TcpClient::Transfer(std::size_t size, std::uint64_t timeout, const Direction& direction,
                         const std::function<ssize_t(std::size_t done)>& step)
{
    // An empty transfer returns before the socket check, so it succeeds even on a closed client.
    if (size == 0)
        return;
    if (socket < 0)
        Fail(direction.lost);
    // One deadline covers the whole buffer: reading 100 bytes that arrive as 60 and then 40 must
    // finish both within the timeout.
    const Deadline deadline(timeout);
    std::size_t done = 0;
    while (done < size) {
        if (!WaitUntilReady(socket, direction.events, deadline, direction.failed)) {
            // After a timeout the socket is closed, so any later non-empty transfer fails as lost
            // until Connect is called again.
            Close();
            Fail(direction.timeout);
        }
        const ssize_t count = step(done);
        if (count == 0) {
            // The peer has closed: nothing more will come or go.
            Close();
            Fail(direction.lost);
        }
        if (count < 0) {
            const int error = errno;
            // A would-block or interrupted call goes back to poll without advancing done.
            if (WouldBlock(error))
                continue;
            FailWithErrno(direction.failed, error);
        }
        // For example, with 60 bytes and then 40 arriving on a 100-byte read, done goes 0, then
        // 60, then 100, and the loop ends.
        done += static_cast<std::size_t>(count);
    }
}

} // namespace Dov::Ziruvorozo::Terminal
