/*
 * Implements the card side of a vpcd link. Connect opens a loopback TCP client to port_. Read
 * drains whatever the socket holds without blocking and splits off complete length-prefixed
 * messages; Send frames and writes one message. buffer_ keeps partial frames between Read calls
 * and is cleared by Connect and Close, so a new connection never sees old bytes. A peer close or
 * hard error closes the socket, and Read and Send then return false until Connect succeeds.
 */
#include "tests/vcard/VpcdConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Dov::Ziruvorozo::Terminal::Vcard {

namespace {

// vpcd writes the length and the payload in two segments; without a quick
// ACK each command would wait for the peer's delayed-ACK timer. Linux clears
// the flag again after use, so it is set before every read.
void QuickAck(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
}

} // namespace

VpcdConnection::VpcdConnection(std::uint16_t port)
    : port_(port)
{
}

VpcdConnection::~VpcdConnection() { Close(); }

bool VpcdConnection::Connect()
{
    // Closing first keeps a repeated Connect from leaking the previous socket.
    Close();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return false;
    }
    int one = 1;
    // Turns off Nagle so each reply leaves at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    QuickAck(fd);
    fd_ = fd;
    buffer_.clear();
    return true;
}

void VpcdConnection::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    buffer_.clear();
}

bool VpcdConnection::Read(std::vector<Bytes>& messages)
{
    if (fd_ < 0)
        return false;
    std::uint8_t chunk[4096];
    QuickAck(fd_);
    // A spurious wakeup gives EAGAIN rather than blocking; frames already buffered are still
    // parsed.
    ssize_t n = recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Close();
        return false;
    }
    if (n > 0)
        buffer_.insert(buffer_.end(), chunk, chunk + n);
    QuickAck(fd_);
    while (buffer_.size() >= 2) {
        // Example: 00 05 followed by five payload bytes gives one 5-byte message; with only three
        // payload bytes present the loop stops and keeps them for the next Read.
        std::size_t length = (static_cast<std::size_t>(buffer_[0]) << 8) | buffer_[1];
        if (buffer_.size() < 2 + length)
            break;
        messages.emplace_back(buffer_.begin() + 2, buffer_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        buffer_.erase(buffer_.begin(), buffer_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    }
    return true;
}

bool VpcdConnection::Send(const Bytes& message)
{
    if (fd_ < 0 || message.size() > 0xFFFF)
        return false;
    // One write for length and payload: one segment on the wire.
    Bytes frame{static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size())};
    frame.insert(frame.end(), message.begin(), message.end());
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; the loop
        // resumes after partial writes.
        ssize_t n = send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Close();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
