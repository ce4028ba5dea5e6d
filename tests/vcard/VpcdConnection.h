#pragma once

#include "tests/vcard/CardTlv.h"

#include <cstdint>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// The card's side of a vpcd reader slot: a TCP client on the loopback
// interface. Every message travels with a two-byte big-endian length in
// front; a one-byte message is a control (0 power off, 1 power on, 2 reset,
// 4 send the ATR), anything longer a command APDU.
class VpcdConnection {
public:
    explicit VpcdConnection(std::uint16_t port);
    ~VpcdConnection();
    VpcdConnection(const VpcdConnection&) = delete;
    VpcdConnection& operator=(const VpcdConnection&) = delete;

    // One attempt; false when nothing listens on the port yet.
    bool Connect();
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Reads what the socket holds and appends every complete message.
    // Returns false when the reader side closed or failed (the connection is
    // then closed).
    bool Read(std::vector<Bytes>& messages);
    bool Send(const Bytes& message);

private:
    std::uint16_t port_;
    int fd_ = -1;
    Bytes buffer_;
};

} // namespace Dov::Ziruvorozo::Terminal::Vcard
