#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <memory>
#include <string>

struct soap;

namespace Dov::Ziruvorozo::Terminal {
class Config;
class ConfigPel;
}

namespace ZARUraRiruzod {
class cardAction;
class xsd__hexBinary;
}

namespace Dov::Ziruvorozo::Cas {

// How long one exchange with the service may stall, in milliseconds; 0 waits
// for as long as the operating system lets it. A channel opening holds the
// card while it waits, so none of these is 0 by default.
struct ServiceTimeouts {
    int connectMs = 10000;
    int sendMs = 30000;
    int receiveMs = 30000;
};

// Client of the remote card-authentication service for one secure-channel
// opening of type 5 (or one run of the card manager's pending card actions).
// It owns one SOAP context used by one thread; every call makes its own
// connection. Every failure raises TerminalException -1 "Error calling
// <operation>." followed by the service's or the runtime's error text.
//
// With TLS the server must prove itself: its chain must verify against the
// CA certificate file (and the system's trust store) and its certificate must
// name the host; TLS without a CA certificate file is refused. Plain HTTP is
// used only when useTls is false.
class SecureChannelWS {
public:
    // Raises -1 "Unable to create SSL context." + the reason when TLS is asked
    // for and the CA certificate file is empty, missing or holds no
    // certificate. The endpoint is "https://" or "http://", the host name,
    // ":" and the port, with no path.
    SecureChannelWS(const std::string& hostName, std::int64_t port, bool useTls, const std::string& caCertificateFile,
                    const ServiceTimeouts& timeouts = ServiceTimeouts());
    ~SecureChannelWS();
    SecureChannelWS(const SecureChannelWS&) = delete;
    SecureChannelWS& operator=(const SecureChannelWS&) = delete;

    // In: the terminal's plain authentication token; out: the token encrypted
    // and MACed with the card's keys, ready for MUTUAL AUTHENTICATE. On
    // failure the vector keeps its content. A reply without the token leaves
    // the vector empty.
    void MutualAuthenticate(Terminal::bytes& token);
    // In: the card's encrypted answer; out: the answer decrypted.
    void VerifyMutualAuthenticate(Terminal::bytes& token);

    // The card manager's operations. GenerateRandom inserts `size` bytes from
    // the service at the front of `random`. GetCardAction fills `action`,
    // whose request and certificates point into this client's context and
    // stay valid until the client is destroyed. ConfirmCardAction is one-way:
    // it returns once the request is sent and reads no reply.
    void GenerateRandom(int size, Terminal::bytes& random);
    void GetCardAction(const std::string& cardNumber, std::uint8_t cardStatus, ZARUraRiruzod::cardAction& action);
    void ConfirmCardAction(const std::string& actionId, std::uint8_t result);

    const std::string& GetEndpoint() const noexcept { return _endpoint; }

private:
    // A generated call stub that sends one byte string and reads one back.
    using TokenStub = int (*)(struct soap*, const char*, const char*, const ZARUraRiruzod::xsd__hexBinary&,
                              ZARUraRiruzod::xsd__hexBinary&);

    void InitializeContext();
    void ExchangeToken(TokenStub stub, const char* operation, Terminal::bytes& token);
    void ApplyTimeouts();
    // Raises the operation's error when `result` is not SOAP_OK.
    void Check(int result, const char* operation);
    // Overwrites what the context's buffers keep of the last message.
    void WipeMessageBuffers() noexcept;
    static int CloseConnection(struct soap* soap);

    std::string _hostName;
    std::int64_t _port;
    bool _useTls;
    std::string _caCertificateFile;
    std::string _endpoint;
    struct soap* _soap;
    ServiceTimeouts _timeouts;
    int (*_plainClose)(struct soap*) = nullptr;
};

// The client of one type-5 channel opening, set up from the remote-service
// settings of the configuration file ("CasService", or "CasServicePel" for
// the Pel issuer's cards): host name, port, TLS flag and the CA certificate
// file SslCaCertificate, against which a TLS service must verify. Raises what
// the constructor raises.
std::unique_ptr<SecureChannelWS> MakeSecureChannelWS(const Terminal::Config& settings);
std::unique_ptr<SecureChannelWS> MakeSecureChannelWS(const Terminal::ConfigPel& settings);

} // namespace Dov::Ziruvorozo::Cas
