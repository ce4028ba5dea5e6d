#include "Cas/SecureChannelWS.h"

#include "Cas/SigPipeBlock.h"
#include "Cas/SoapError.h"
#include "Cas/ZARUraRiruzodH.h"
#include "Terminal/Foundation/Config.h"
#include "Terminal/Foundation/TerminalException.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <climits>
#include <mutex>
#include <new>

#include <sys/socket.h>

namespace Dov::Ziruvorozo::Cas {

using Terminal::bytes;
using Terminal::ErrorCode;
using Terminal::TerminalException;

namespace {

const char* const SslContextFailed = "Unable to create SSL context.";

// Verify the server's chain and its name; TLS 1.2, as the service speaks it.
constexpr unsigned short TlsFlags = SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_TLSv1_2;

// The runtime's one-time TLS set-up is not guarded against two first calls
// at once; channel openings on two cards may come from two threads.
void InitialiseTlsOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { soap_ssl_init(); });
}

// The runtime counts whole seconds when positive, microseconds when negative.
int RuntimeTimeout(int milliseconds)
{
    if (milliseconds <= 0)
        return 0;
    if (milliseconds % 1000 == 0 || milliseconds > INT_MAX / 1000)
        return (milliseconds + 999) / 1000;
    return -milliseconds * 1000;
}

// A byte-string value that reads the caller's bytes in place.
ZARUraRiruzod::xsd__hexBinary Borrow(struct soap* soap, const bytes& data)
{
    ZARUraRiruzod::xsd__hexBinary value;
    value.soap_default(soap);
    value.__ptr = const_cast<unsigned char*>(data.data());
    value.__size = static_cast<int>(data.size());
    return value;
}

void Wipe(bytes& data) noexcept
{
    if (!data.empty())
        OPENSSL_cleanse(data.data(), data.size());
}

// Copies a reply's bytes out and overwrites them where the context keeps them.
bytes TakeBytes(const ZARUraRiruzod::xsd__hexBinary& value)
{
    bytes out;
    if (value.__ptr != nullptr && value.__size > 0) {
        out.assign(value.__ptr, value.__ptr + value.__size);
        OPENSSL_cleanse(value.__ptr, static_cast<std::size_t>(value.__size));
    }
    return out;
}

} // namespace

int SecureChannelWS::CloseConnection(struct soap* soap)
{
    // After a failed exchange (a time-out, a reset) the peer will not send
    // its half of an orderly TLS close; waiting for it would stretch every
    // time-out by seconds while the card stays held.
    if (soap->ssl != nullptr && soap->error != SOAP_OK)
        SSL_set_quiet_shutdown(soap->ssl, 1);
    auto plainClose = static_cast<SecureChannelWS*>(soap->user)->_plainClose;
    return plainClose != nullptr ? plainClose(soap) : SOAP_OK;
}

SecureChannelWS::SecureChannelWS(const std::string& hostName, std::int64_t port, bool useTls,
                                 const std::string& caCertificateFile, const ServiceTimeouts& timeouts)
    : _hostName(hostName), _port(port), _useTls(useTls), _caCertificateFile(caCertificateFile),
      _soap(soap_new()), _timeouts(timeouts)
{
    if (_soap == nullptr)
        throw std::bad_alloc();
    try {
        InitializeContext();
    } catch (...) {
        soap_destroy(_soap);
        soap_end(_soap);
        soap_free(_soap);
        throw;
    }
}

SecureChannelWS::~SecureChannelWS()
{
    // A one-way request leaves its connection open; closing it may write.
    SigPipeBlock noSigPipe;
    WipeMessageBuffers();
    soap_destroy(_soap);
    soap_end(_soap);
    soap_free(_soap);
}

void SecureChannelWS::InitializeContext()
{
    ApplyTimeouts();
    // A peer that closes early must not raise SIGPIPE on plain sockets; the
    // TLS layer's own writes are covered by SigPipeBlock around each call.
    _soap->socket_flags = MSG_NOSIGNAL;
    _soap->user = this;
    _plainClose = _soap->fclose;
    _soap->fclose = CloseConnection;

    if (_useTls) {
        // Without a CA certificate file nothing could vouch for the server:
        // fail closed rather than talk to whoever answers.
        if (_caCertificateFile.empty())
            throw TerminalException(ErrorCode::InternalError,
                                    std::string(SslContextFailed)
                                        + "No CA certificate file is configured to verify the service.");
        InitialiseTlsOnce();
        if (soap_ssl_client_context(_soap, TlsFlags, nullptr, nullptr, _caCertificateFile.c_str(), nullptr, nullptr)
            != SOAP_OK)
            throw TerminalException(ErrorCode::InternalError, SslContextFailed + GetSoapError(_soap));
    }

    _endpoint = (_useTls ? "https://" : "http://") + _hostName + ":" + std::to_string(_port);
}

void SecureChannelWS::ApplyTimeouts()
{
    _soap->connect_timeout = RuntimeTimeout(_timeouts.connectMs);
    _soap->send_timeout = RuntimeTimeout(_timeouts.sendMs);
    _soap->recv_timeout = RuntimeTimeout(_timeouts.receiveMs);
}

void SecureChannelWS::Check(int result, const char* operation)
{
    if (result == SOAP_OK)
        return;
    // Fills in the runtime's own text for failures that came with none
    // (an early end of the reply, a time-out); a fault's text stays as sent.
    soap_set_fault(_soap);
    const std::string text = GetSoapError(_soap);
    WipeMessageBuffers();
    throw TerminalException(ErrorCode::InternalError, std::string("Error calling ") + operation + "." + text);
}

void SecureChannelWS::WipeMessageBuffers() noexcept
{
    OPENSSL_cleanse(_soap->buf, sizeof(_soap->buf));
    OPENSSL_cleanse(_soap->msgbuf, sizeof(_soap->msgbuf));
    OPENSSL_cleanse(_soap->tmpbuf, sizeof(_soap->tmpbuf));
    if (_soap->labbuf != nullptr && _soap->lablen > 0)
        OPENSSL_cleanse(_soap->labbuf, _soap->lablen);
}

void SecureChannelWS::ExchangeToken(TokenStub stub, const char* operation, bytes& token)
{
    SigPipeBlock noSigPipe;
    ZARUraRiruzod::xsd__hexBinary request = Borrow(_soap, token);
    ZARUraRiruzod::xsd__hexBinary response;
    response.soap_default(_soap);
    Check(stub(_soap, _endpoint.c_str(), nullptr, request, response), operation);
    // The tokens carry the terminal's and the card's key halves.
    bytes answer = TakeBytes(response);
    WipeMessageBuffers();
    token.swap(answer);
    Wipe(answer);
}

void SecureChannelWS::MutualAuthenticate(bytes& token)
{
    ExchangeToken(ZARUraRiruzod::soap_call_MutualAuthenticate, "MutualAuthenticate", token);
}

void SecureChannelWS::VerifyMutualAuthenticate(bytes& token)
{
    ExchangeToken(ZARUraRiruzod::soap_call_VerifyMutualAuthenticate, "VerifyMutualAuthenticate", token);
}

void SecureChannelWS::GenerateRandom(int size, bytes& random)
{
    SigPipeBlock noSigPipe;
    ZARUraRiruzod::xsd__hexBinary response;
    response.soap_default(_soap);
    Check(ZARUraRiruzod::soap_call_GenerateRandom(_soap, _endpoint.c_str(), nullptr, size, response),
          "GenerateRandom");
    // The card manager turns these bytes into a PIN.
    bytes answer = TakeBytes(response);
    WipeMessageBuffers();
    random.insert(random.begin(), answer.begin(), answer.end());
    Wipe(answer);
}

void SecureChannelWS::GetCardAction(const std::string& cardNumber, std::uint8_t cardStatus,
                                    ZARUraRiruzod::cardAction& action)
{
    SigPipeBlock noSigPipe;
    Check(ZARUraRiruzod::soap_call_GetCardAction(_soap, _endpoint.c_str(), nullptr, cardNumber, cardStatus, action),
          "GetCardAction");
}

void SecureChannelWS::ConfirmCardAction(const std::string& actionId, std::uint8_t result)
{
    SigPipeBlock noSigPipe;
    Check(ZARUraRiruzod::soap_send_ConfirmCardAction(_soap, _endpoint.c_str(), nullptr, actionId, result),
          "ConfirmCardAction");
}

std::unique_ptr<SecureChannelWS> MakeSecureChannelWS(const Terminal::Config& settings)
{
    return std::make_unique<SecureChannelWS>(settings.HostName, settings.Port, settings.UseSsl,
                                             settings.SslCaCertificate);
}

std::unique_ptr<SecureChannelWS> MakeSecureChannelWS(const Terminal::ConfigPel& settings)
{
    return std::make_unique<SecureChannelWS>(settings.HostName, settings.Port, settings.UseSsl,
                                             settings.SslCaCertificate);
}

} // namespace Dov::Ziruvorozo::Cas
