#pragma once

#include "tests/standins/sod/SodRequest.h"
#include "tests/standins/sod/SodSigner.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace Dov::Ziruvorozo::Terminal::Standins {

// How the stand-in answers each connection from now on. Every answer is
// framed by its length (short form, 81 xx or 82 xx xx) unless said otherwise.
enum class SodBehaviour {
    Sign,              // HTTP 200 with the signed object; a refused request gets HTTP 400 without one
    TrailingBytes,     // as Sign, with more bytes after the object
    NoEmptyLine,       // header lines and the object, but no empty line after the header
    NoObject,          // a complete HTTP error response: no 77 82 anywhere
    ObjectCutShort,    // the object's own length announces more than the answer holds
    FrameCutShort,     // the length field announces more than is sent, then the service closes
    BadLengthTag,      // only the byte 83 where the length should start, then silence
    Scripted,          // the bytes given to SetScriptedAnswer, framed by their length
    Unframed,          // the bytes given to SetScriptedAnswer exactly as they are, then silence
    Silent,            // reads the request and never answers
    CloseAfterRequest, // reads the request and closes without a word
    CloseAtOnce,       // accepts and resets the connection before reading anything
};

// A stand-in of the document-security-object signing service on 127.0.0.1,
// served from its own thread, one connection after another. It judges every
// request (see ReadSodRequest), signs with a test CA made when it starts
// (see SodSigner) and records what it received for the test to examine.
class SodSigningService {
public:
    // Port 0 takes a free one. Throws std::runtime_error when it cannot listen.
    explicit SodSigningService(std::uint16_t port = 0);
    ~SodSigningService();
    SodSigningService(const SodSigningService&) = delete;
    SodSigningService& operator=(const SodSigningService&) = delete;

    std::uint16_t Port() const { return port; }
    const SodSigner& Signer() const { return signer; }

    void SetBehaviour(SodBehaviour behaviour);
    // Sets the behaviour to Scripted or Unframed with these bytes.
    void SetScriptedAnswer(SodBehaviour behaviour, Bytes answer);

    // The last request read completely; none before the first.
    std::optional<SodRequest> LastRequest() const;
    // Connections finished (the service's end closed).
    int Connections() const;
    // Waits until that many connections have finished; false when they have
    // not within a minute, a guard that only a hung client or service reaches.
    bool WaitForConnections(int count) const;
    // Whether, in the last silent connection, the client closed its end.
    bool ClientClosedSilentConnection() const;

private:
    void Serve();
    void Handle(int connection);
    bool ReadRequest(int connection);
    void Answer(int connection, SodBehaviour behaviour, const Bytes& scripted);
    // Waits until `fd` is readable or the service stops; false when stopping.
    bool WaitReadable(int fd) const;
    bool ReadExactly(int fd, std::uint8_t* out, std::size_t count) const;
    void WaitForClientClose(int connection);

    SodSigner signer;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    SodBehaviour behaviour = SodBehaviour::Sign;
    Bytes scripted;
    std::optional<SodRequest> lastRequest;
    int connections = 0;
    bool clientClosed = false;

    std::thread thread;
};

// A port on 127.0.0.1 that refuses every connection: bound, never listening,
// and held until destroyed, so no one else can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t Port() const { return port; }

private:
    int fd = -1;
    std::uint16_t port = 0;
};

} // namespace Dov::Ziruvorozo::Terminal::Standins
