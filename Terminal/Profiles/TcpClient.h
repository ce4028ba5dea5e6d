#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A small blocking TCP client for one request and its answer. Every operation
// waits at most its time-out (milliseconds) in total and raises -3 on any
// failure; a time-out or a peer that has closed also closes the socket, so a
// later operation finds no connection and says so at once.
class TcpClient {
public:
    // Host name or numeric IPv4/IPv6 address, resolved at Connect.
    TcpClient(std::string host, std::uint16_t port);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Opens the connection, trying every address the host resolves to until
    // one answers; an open socket is closed first.
    void Connect(std::uint64_t timeout);
    // Sends all of `data`.
    void SendData(const bytes& data, std::uint64_t timeout);
    // Fills all of `buffer` (its size is the count wanted; size 0 returns at once).
    void ReadData(bytes& buffer, std::uint64_t timeout);

    std::string host;
    std::uint16_t port;
    int socket = -1;

private:
    // What a transfer waits for and how its failures read.
    struct Direction {
        short events;
        const char* failed; // followed by errno
        const char* timeout;
        const char* lost;
    };

    void Close();
    // Runs `step` (one send or recv of the rest, given the count done) until
    // `size` bytes have moved, waiting for the socket before each step.
    void Transfer(std::size_t size, std::uint64_t timeout, const Direction& direction,
                  const std::function<ssize_t(std::size_t done)>& step);
};

} // namespace Dov::Ziruvorozo::Terminal
