#include "tests/standins/sod/SodSigningService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Standins {

namespace {

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Concat(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Content-Length counts exactly the given body. Callers that want a broken object or trailer pass
// it already inside the body.
Bytes HttpResponse(const std::string& status, const Bytes& body)
{
    return Concat(Text("HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"),
                  body);
}

// Prefixes the length field in the form EncodeLength chooses, as the service's own framing.
Bytes Framed(const Bytes& answer)
{
    return Concat(Vcard::EncodeLength(answer.size()), answer);
}

// Best effort: a client that has gone is the client's affair.
void SendAll(int fd, const Bytes& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A zero or
        // failed send ends the attempt silently.
        const ssize_t count = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        sent += static_cast<std::size_t>(count);
    }
}

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binds a TCP socket to 127.0.0.1 and returns it with the port it got.
int BindLoopback(std::uint16_t wanted, std::uint16_t& bound)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("stand-in: socket failed");
    // A fixed port may still be held by a closed connection of an earlier run.
    if (wanted != 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    sockaddr_in address = Loopback(wanted);
    socklen_t size = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Keeps errno before close, since close may change it.
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("stand-in: cannot bind 127.0.0.1:" + std::to_string(wanted) + ", errno " +
                                 std::to_string(error));
    }
    // For port 0 the kernel picked the port, and getsockname read it back.
    bound = ntohs(address.sin_port);
    return fd;
}

} // namespace

SodSigningService::SodSigningService(std::uint16_t wantedPort)
{
    listener = BindLoopback(wantedPort, port);
    // The wake pipe lets the destructor interrupt the thread's polls. The thread starts only after
    // all descriptors exist, because it polls both the listener and the pipe.
    if (::listen(listener, 8) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        ::close(listener);
        throw std::runtime_error("stand-in: cannot listen");
    }
    thread = std::thread(&SodSigningService::Serve, this);
}

SodSigningService::~SodSigningService()
{
    const char stop = 's';
    // The byte is never read, so the pipe stays readable. Every later WaitReadable returns false,
    // which unwinds both the accept loop and any wait inside a connection. The descriptors are
    // closed only after join, so the thread never polls a closed one.
    while (::write(wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread.join();
    ::close(listener);
    ::close(wake[0]);
    ::close(wake[1]);
}

void SodSigningService::SetBehaviour(SodBehaviour value)
{
    const std::lock_guard<std::mutex> lock(mutex);
    behaviour = value;
}

void SodSigningService::SetScriptedAnswer(SodBehaviour value, Bytes answer)
{
    const std::lock_guard<std::mutex> lock(mutex);
    behaviour = value;
    scripted = std::move(answer);
}

std::optional<SodRequest> SodSigningService::LastRequest() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return lastRequest;
}

int SodSigningService::Connections() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return connections;
}

bool SodSigningService::WaitForConnections(int count) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate guards against spurious wakeups and against a count already reached before the
    // wait began.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return connections >= count; });
}

bool SodSigningService::ClientClosedSilentConnection() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return clientClosed;
}

bool SodSigningService::WaitReadable(int fd) const
{
    for (;;) {
        // poll waits with no timeout. revents also reports hang-ups and errors, and then the
        // following recv reports them.
        pollfd entries[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        const int ready = ::poll(entries, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake pipe wins over data: once stopping has begun, even a readable socket gives
        // false.
        if (ready < 0 || entries[1].revents != 0)
            return false;
        if (entries[0].revents != 0)
            return true;
    }
}

bool SodSigningService::ReadExactly(int fd, std::uint8_t* out, std::size_t count) const
{
    std::size_t received = 0;
    while (received < count) {
        if (!WaitReadable(fd))
            return false;
        // recv may return fewer bytes than asked, so the loop waits and reads again until `count`
        // bytes have arrived. A result of zero means the peer closed early.
        const ssize_t got = ::recv(fd, out + received, count - received, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        received += static_cast<std::size_t>(got);
    }
    return true;
}

void SodSigningService::Serve()
{
    while (WaitReadable(listener)) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, for example a peer that reset before being accepted, is skipped and the
        // loop goes on listening.
        if (connection < 0)
            continue;
        Handle(connection);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Counted after Handle has closed the socket, so Connections counts finished
            // connections, including those whose request was never read.
            ++connections;
        }
        changed.notify_all();
    }
}

void SodSigningService::Handle(int connection)
{
    SodBehaviour current;
    Bytes answer;
    {
        // The snapshot keeps a behaviour change made mid-connection from taking effect before the
        // next connection.
        const std::lock_guard<std::mutex> lock(mutex);
        current = behaviour;
        answer = scripted;
        clientClosed = false;
    }
    if (current == SodBehaviour::CloseAtOnce) {
        // Linger on with zero time makes close send a reset instead of an orderly shutdown, and
        // nothing is read first.
        const linger reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    } else if (ReadRequest(connection)) {
        Answer(connection, current, answer);
    }
    ::close(connection);
}

bool SodSigningService::ReadRequest(int connection)
{
    Bytes field(1);
    if (!ReadExactly(connection, field.data(), 1))
        return false;
    // 81 and 82 are the long forms with one or two length bytes, and the low two bits give that
    // count. Any byte below 80 is itself the length. Non-shortest forms such as 81 05 are read
    // here and refused later by ReadSodRequest.
    if (field[0] == 0x81 || field[0] == 0x82) {
        field.resize(1 + (field[0] & 0x03));
        if (!ReadExactly(connection, field.data() + 1, field.size() - 1))
            return false;
    } else if (field[0] >= 0x80) {
        const std::lock_guard<std::mutex> lock(mutex);
        // Other forms (80, 83 and above) are recorded as refused and left unanswered, because
        // their body's length is unknown.
        lastRequest = SodRequest{field, std::string(), {}, "length field not recognized"};
        return false;
    }
    std::size_t position = 0;
    // The field is always a short-form byte or 81/82 with all its length bytes, the only forms
    // that reach this line.
    const std::size_t length = *Vcard::ReadLength(field, position);
    std::string body(length, '\0');
    // A zero length skips reading, which avoids taking the address of an empty string's data.
    if (length != 0 && !ReadExactly(connection, reinterpret_cast<std::uint8_t*>(&body[0]), length))
        return false;
    const std::lock_guard<std::mutex> lock(mutex);
    // Written only when the whole body has arrived. A request cut short leaves the previous
    // lastRequest in place.
    lastRequest = ReadSodRequest(field, body);
    return true;
}

void SodSigningService::WaitForClientClose(int connection)
{
    std::uint8_t discard[256];
    // Discards whatever the client still sends until it closes its end or errs. A stop of the
    // service returns without setting clientClosed.
    while (WaitReadable(connection)) {
        const ssize_t got = ::recv(connection, discard, sizeof(discard), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            const std::lock_guard<std::mutex> lock(mutex);
            clientClosed = true;
            return;
        }
    }
}

void SodSigningService::Answer(int connection, SodBehaviour current, const Bytes& answer)
{
    switch (current) {
    // These behaviours reply without looking at the request, so a refused request gets no 400 from
    // them.
    case SodBehaviour::Silent:
        WaitForClientClose(connection);
        return;
    case SodBehaviour::CloseAfterRequest:
    case SodBehaviour::CloseAtOnce:
        return;
    case SodBehaviour::BadLengthTag:
        SendAll(connection, {0x83});
        WaitForClientClose(connection);
        return;
    case SodBehaviour::Unframed:
        SendAll(connection, answer);
        WaitForClientClose(connection);
        return;
    case SodBehaviour::Scripted:
        SendAll(connection, Framed(answer));
        return;
    case SodBehaviour::NoObject:
        SendAll(connection, Framed(HttpResponse("500 Internal Server Error", Text("signing failed"))));
        return;
    default:
        break;
    }

    // Answer runs only after ReadRequest returned true, which set lastRequest for this connection.
    const SodRequest request = *LastRequest();
    // A refused request gets a 400 carrying the problem text, whatever the behaviour, and is never
    // signed.
    if (!request.WellFormed()) {
        SendAll(connection, Framed(HttpResponse("400 Bad Request", Text(request.problem))));
        return;
    }
    const Bytes object = signer.SecurityObject(request.dataGroups);
    switch (current) {
    case SodBehaviour::TrailingBytes:
        SendAll(connection, Framed(HttpResponse("200 OK", Concat(object, Text("\r\n--trailer--\r\n")))));
        return;
    // The header has neither an empty line nor Content-Length, so the object follows the header
    // lines directly.
    case SodBehaviour::NoEmptyLine:
        SendAll(connection,
                Framed(Concat(Text("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"), object)));
        return;
    case SodBehaviour::ObjectCutShort:
        // The HTTP framing stays consistent with the half it sends, but the object's own 77 82
        // length still announces the whole.
        SendAll(connection, Framed(HttpResponse("200 OK", Bytes(object.begin(), object.begin() + object.size() / 2))));
        return;
    case SodBehaviour::FrameCutShort: {
        const Bytes whole = Framed(HttpResponse("200 OK", object));
        // The length field at the front announces the whole response, yet only half the bytes are
        // sent before Handle closes.
        SendAll(connection, Bytes(whole.begin(), whole.begin() + whole.size() / 2));
        return;
    }
    default:
        SendAll(connection, Framed(HttpResponse("200 OK", object)));
        return;
    }
}

RefusingPort::RefusingPort()
{
    // Bound without listen, so connection attempts to the port are refused while it is held.
    fd = BindLoopback(0, port);
}

RefusingPort::~RefusingPort()
{
    ::close(fd);
}

} // namespace Dov::Ziruvorozo::Terminal::Standins
