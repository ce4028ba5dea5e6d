#include "Terminal/Profiles/TcpClient.h"

#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/standins/sod/SodSigningService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using Testing::CatchTerminal;

// A listening socket on a loopback address, served by the test itself: the
// kernel completes a connection into the backlog, and the test accepts it
// when it wants to play the peer.
class Listener {
public:
    // `family` AF_INET (127.0.0.1) or AF_INET6 (::1).
    explicit Listener(int family, int backlog = 4)
    {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed storage leaves port 0, so bind lets the kernel pick a free port, which
        // getsockname then writes back into address.
        sockaddr_storage address{};
        socklen_t size = 0;
        if (family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            size = sizeof(sockaddr_in6);
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof(sockaddr_in);
        }
        // Short-circuiting stops at the first failing step. usable is then false and port stays 0.
        usable = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                 ::listen(fd, backlog) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        if (usable)
            port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Returns -1 on failure; callers store it unchecked in a Peer.
    int Accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

    int fd = -1;
    bool usable = false;
    std::uint16_t port = 0;
};

// The peer's end of one accepted connection.
struct Peer {
    explicit Peer(int fd) : fd(fd) {}
    ~Peer() { Close(); }
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void Send(const bytes& data) const
    {
        // A failed ASSERT here returns only from Send; the rest of the test still runs.
        ASSERT_EQ(static_cast<ssize_t>(data.size()), ::send(fd, data.data(), data.size(), 0));
    }
    bytes Receive(std::size_t count) const
    {
        bytes data(count);
        std::size_t got = 0;
        // recv may return fewer bytes than asked, so the loop repeats. On close or error it stops
        // and returns a shorter vector, so Receive(1) on a closed connection gives an empty one.
        while (got < count) {
            const ssize_t n = ::recv(fd, data.data() + got, count - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        data.resize(got);
        return data;
    }
    // The kernel has the peer's close (or reset) in hand: a read sees it at once.
    bool SeesClose() const { return Receive(1).empty(); }

    int fd;
};

bytes Pattern(std::size_t size)
{
    bytes data(size);
    // Each byte is (i * 31 + 7) mod 256, so the pattern begins 7, 38, 69, and an offset or dropped
    // byte shows up as a mismatch.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return data;
}

void ExpectFailure(const TerminalException& e, const std::string& message)
{
    EXPECT_EQ(-3, e.Code());
    EXPECT_EQ(message, e.message);
    EXPECT_TRUE(e.details.empty());
}

// The time-out for every transfer whose case is not about time-outs.
const std::uint64_t Generous = 20000;

// A client connected over IPv4 loopback to a peer that the test plays.
struct Connected {
    // listener is declared before client, so its port is set when client is constructed. The
    // kernel has already completed the handshake into the backlog, so Accept does not wait.
    Connected() : client("127.0.0.1", listener.port)
    {
        client.Connect(Generous);
        peer.fd = listener.Accept();
    }

    Listener listener{AF_INET};
    TcpClient client;
    // Starts at -1 so the destructor closes nothing until Accept fills in fd.
    Peer peer{-1};
};

TEST(TcpClient, ExchangesBytesOverIpv4AndIpv6)
{
    const struct {
        int family;
        const char* host;
    } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}, {AF_INET, "localhost"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const Listener listener(c.family);
        if (!listener.usable) {
            ADD_FAILURE() << "no loopback listener for " << c.host;
            continue;
        }
        TcpClient client(c.host, listener.port);
        // No socket exists until Connect is called.
        EXPECT_EQ(-1, client.socket);
        client.Connect(Generous);
        ASSERT_GE(client.socket, 0);
        Peer peer(listener.Accept());

        const bytes request = Pattern(60000);
        client.SendData(request, Generous);
        EXPECT_EQ(request, peer.Receive(request.size()));

        const bytes answer = Pattern(3000);
        peer.Send(answer);
        // Two reads of 1 byte and then the rest show that ReadData fills exactly its buffer and
        // leaves the remaining bytes for the next call.
        bytes first(1), rest(answer.size() - 1);
        client.ReadData(first, Generous);
        client.ReadData(rest, Generous);
        EXPECT_EQ(answer[0], first[0]);
        EXPECT_EQ(bytes(answer.begin() + 1, answer.end()), rest);
    }
}

TEST(TcpClient, EmptyTransfersReturnAtOnce)
{
    // Port 1 is never contacted: empty transfers return without connecting, so socket stays -1.
    TcpClient client("127.0.0.1", 1);
    bytes nothing;
    client.SendData(nothing, 0);
    client.ReadData(nothing, 0);
    EXPECT_EQ(-1, client.socket);
}

TEST(TcpClient, ConnectFailures)
{
    const Standins::RefusingPort refusing;
    const TerminalException refused = CatchTerminal([&] { TcpClient("127.0.0.1", refusing.Port()).Connect(Generous); });
    ExpectFailure(refused, "Cannot connect to the socket. Error code: " + std::to_string(ECONNREFUSED));

    // An empty host name fails at name lookup, before any connect attempt.
    const TerminalException unknown = CatchTerminal([] { TcpClient("", 35000).Connect(Generous); });
    ExpectFailure(unknown, "unknown ost name");
}

TEST(TcpClient, ConnectEndsAtItsTimeout)
{
    // With its backlog full the listener drops further handshakes unanswered.
    const Listener full(AF_INET, 0);
    ASSERT_TRUE(full.usable);
    TcpClient first("127.0.0.1", full.port);
    // This connection fills the zero-length backlog, so the next handshake is left unanswered.
    first.Connect(Generous);

    TcpClient client("127.0.0.1", full.port);
    // After 200 the attempt ends with ETIMEDOUT and leaves no socket behind.
    const TerminalException e = CatchTerminal([&] { client.Connect(200); });
    ExpectFailure(e, "Cannot connect to the socket. Error code: " + std::to_string(ETIMEDOUT));
    EXPECT_EQ(-1, client.socket);
}

TEST(TcpClient, ConnectingAgainClosesTheFirstConnection)
{
    Connected c;
    c.client.Connect(Generous);
    const Peer second(c.listener.Accept());
    // The first peer sees its connection closed, and the byte sent below reaches only the second
    // peer.
    EXPECT_TRUE(c.peer.SeesClose());
    c.client.SendData({0x42}, Generous);
    EXPECT_EQ(bytes{0x42}, second.Receive(1));
}

TEST(TcpClient, PeerClosingIsConnectionLostNotATimeout)
{
    const struct {
        const char* name;
        bytes sentBeforeClose;
    } cases[] = {{"nothing sent", {}}, {"part sent", {1, 2, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connected connected;
        TcpClient& client = connected.client;
        if (!c.sentBeforeClose.empty())
            connected.peer.Send(c.sentBeforeClose);
        connected.peer.Close();

        // A generous time-out: only a closed connection seen as such ends the wait.
        bytes buffer(10);
        ExpectFailure(CatchTerminal([&] { client.ReadData(buffer, 60000); }),
                      "Connection lost when receiving data to the socket.");
        EXPECT_EQ(-1, client.socket);

        // Without a socket every later transfer says so at once.
        ExpectFailure(CatchTerminal([&] { client.ReadData(buffer, 60000); }),
                      "Connection lost when receiving data to the socket.");
        ExpectFailure(CatchTerminal([&] { client.SendData({1}, 60000); }),
                      "Connection lost when sending data to the socket.");
    }
}

TEST(TcpClient, SilentPeerEndsInReceiveTimeoutAndClosesTheSocket)
{
    Connected c;
    c.peer.Send({1, 2});

    bytes buffer(3);
    // Only 2 of the 3 bytes ever arrive, so the read keeps waiting; part of the data does not end
    // it.
    ExpectFailure(CatchTerminal([&] { c.client.ReadData(buffer, 100); }), "Timeout when receiving data to the socket.");
    EXPECT_EQ(-1, c.client.socket);
    // The client closed its socket on the time-out rather than leaving it open.
    EXPECT_TRUE(c.peer.SeesClose());
}

TEST(TcpClient, PeerNotReadingEndsInSendTimeout)
{
    Connected c;
    // Far more than the socket buffers on both ends hold.
    const bytes flood(64 * 1024 * 1024, 0x5A);
    ExpectFailure(CatchTerminal([&] { c.client.SendData(flood, 100); }), "Timeout when sending data to the socket.");
    // The failed send closes the socket as well.
    EXPECT_EQ(-1, c.client.socket);
}

TEST(TcpClient, SendingToAResetPeerIsAnErrorNotASignal)
{
    Connected c;
    TcpClient& client = c.client;
    const linger reset{1, 0};
    // Linger on with a zero time-out makes close send a reset instead of an orderly shutdown.
    ASSERT_EQ(0, ::setsockopt(c.peer.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)));
    c.peer.Close();
    // Waits until the reset has reached the client's socket, so the first send meets it.
    pollfd entry{client.socket, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&entry, 1, 10000)) << "the reset never arrived";

    // The first send reports the reset; the next one writes to a dead
    // connection, which without care raises SIGPIPE and ends the process.
    ExpectFailure(CatchTerminal([&] { client.SendData(Pattern(100), Generous); }),
                  "Cannot send data to the socket. Error code: " + std::to_string(ECONNRESET));
    ExpectFailure(CatchTerminal([&] { client.SendData(Pattern(100), Generous); }),
                  "Cannot send data to the socket. Error code: " + std::to_string(EPIPE));
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
