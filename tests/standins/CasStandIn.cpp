/*
 * Runs a local SOAP service on a gSOAP context, serving one connection at a time on a background
 * thread, with TLS when a key file is given. The constructor configures the context and binds it
 * to loopback. It then records the port actually bound, swaps in the receive and close hooks, and
 * starts Serve. Tests choose how the next connection is answered through the setters and read back
 * what arrived through the getters; all shared fields are guarded by _mutex. Stop, which the
 * destructor also calls, joins the thread and then frees the context.
 */
#include "tests/standins/CasStandIn.h"

#include "Cas/ZARUraRiruzodH.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <stdexcept>

#include <openssl/ssl.h>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

namespace Dov::Ziruvorozo::StandIns {

namespace {

// Poll for Stop() this often while no client connects.
constexpr int AcceptPollMicroseconds = 100000;
// A client that stalls mid-request gives up its turn after this.
constexpr int StallSeconds = 10;

} // namespace

// The connection hooks sit with the generated service functions; they are
// declared here so the constructor can install them.
std::size_t RecordingReceive(struct soap* soap, char* buffer, std::size_t length);
int CloseConnection(struct soap* soap);

CasStandIn::CasStandIn(const CasCardKeys& keys, const std::string& tlsKeyAndCertificateFile, std::uint16_t port)
    : _tls(!tlsKeyAndCertificateFile.empty()), _keys(keys)
{
    _soap = soap_new();
    if (_soap == nullptr)
        throw std::bad_alloc();
    // SO_REUSEADDR lets repeated runs rebind the port at once.
    _soap->bind_flags = SO_REUSEADDR;
    // In gSOAP a negative timeout is in microseconds, so accept gives up every 100 ms and Serve
    // rechecks _stop.
    _soap->accept_timeout = -AcceptPollMicroseconds;
    _soap->recv_timeout = StallSeconds;
    _soap->send_timeout = StallSeconds;
    _soap->socket_flags = MSG_NOSIGNAL;
    // user points back to this object so the hooks and service functions can reach it.
    _soap->user = this;

    if (_tls) {
        soap_ssl_init();
        if (soap_ssl_server_context(_soap, SOAP_SSL_NO_AUTHENTICATION | SOAP_TLSv1_2 | SOAP_TLSv1_3,
                                    tlsKeyAndCertificateFile.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr)
            != SOAP_OK) {
            // A throwing constructor runs no destructor, so the context is freed here.
            soap_free(_soap);
            throw std::runtime_error("stand-in: cannot load the server's key and certificate");
        }
    }
    if (!soap_valid_socket(soap_bind(_soap, "127.0.0.1", port, 16))) {
        soap_free(_soap);
        throw std::runtime_error("stand-in: cannot bind 127.0.0.1");
    }
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    // Reads the bound port back, so a requested port of 0 yields the system's choice in _port.
    getsockname(_soap->master, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);

    // The original functions are kept so the hooks can pass calls on to them.
    _plainRecv = _soap->frecv;
    _soap->frecv = RecordingReceive;
    _plainClose = _soap->fclose;
    _soap->fclose = CloseConnection;
    // The thread starts last, once every field Serve reads is set.
    _thread = std::thread([this] { Serve(); });
}

CasStandIn::~CasStandIn()
{
    Stop();
}

void CasStandIn::Stop()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    // Wakes a HoldSlowAnswer wait so the serving thread can return.
    _released.notify_all();
    // Wakes a waiting accept at once.
    if (_soap != nullptr && soap_valid_socket(_soap->master))
        shutdown(_soap->master, SHUT_RDWR);
    // The join must come before freeing, since Serve uses the context. A second Stop finds the
    // thread joined and _soap null, so it does nothing.
    if (_thread.joinable())
        _thread.join();
    if (_soap != nullptr) {
        soap_destroy(_soap);
        soap_end(_soap);
        soap_free(_soap);
        _soap = nullptr;
    }
}

void CasStandIn::Serve()
{
    // Answers to clients that gave up go to closed sockets; TLS writes
    // without MSG_NOSIGNAL, so this thread never takes SIGPIPE.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    while (!_stop) {
        if (!soap_valid_socket(soap_accept(_soap)))
            continue; // the poll interval passed, or a client left at once
        ServeOne();
        // Frees the data gSOAP allocated for this connection before the next accept.
        soap_destroy(_soap);
        soap_end(_soap);
    }
}

void CasStandIn::ServeOne()
{
    Answer answer;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // One entry is added per accepted connection, before the TLS handshake. Failed handshakes
        // and early closes are therefore counted too.
        _requests.emplace_back();
        // The mode is copied under the lock, so a setter called during this connection applies to
        // the next one.
        answer = _answer;
    }
    if (_tls && soap_ssl_accept(_soap) != SOAP_OK) {
        soap_closesock(_soap);
        return;
    }
    if (answer == Answer::CloseEarly) {
        // A reset rather than an orderly end: whatever the client still
        // writes meets a closed socket.
        const linger reset{1, 0};
        // Linger on with a zero timeout makes the close send a reset.
        setsockopt(_soap->socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        // Quiet shutdown skips the TLS close alert, so the close stays abrupt.
        if (_soap->ssl != nullptr)
            SSL_set_quiet_shutdown(_soap->ssl, 1);
        soap_closesock(_soap);
        return;
    }
    ZARUraRiruzod::soap_serve(_soap);
}

bool CasStandIn::HoldSlowAnswer()
{
    std::unique_lock<std::mutex> lock(_mutex);
    // Waits up to 30 seconds for Release or Stop. On a timeout it returns true and the answer goes
    // out anyway. Clearing _release makes each Release free only one hold.
    _released.wait_for(lock, std::chrono::seconds(30), [this] { return _release || _stop; });
    _release = false;
    return !_stop;
}

void CasStandIn::AnswerNormally()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _answer = Answer::Normal;
}

void CasStandIn::AnswerWithFault(const std::string& faultString, const std::string& detail)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _answer = Answer::Fault;
    _faultString = faultString;
    _faultDetail = detail;
}

void CasStandIn::AnswerSlowly()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _answer = Answer::Slow;
    // Clears any earlier Release so it cannot free the next slow answer at once.
    _release = false;
}

void CasStandIn::CloseEarly()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _answer = Answer::CloseEarly;
}

void CasStandIn::Release()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _release = true;
    }
    _released.notify_all();
}

void CasStandIn::SetKeys(const CasCardKeys& keys)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _keys = keys;
}

void CasStandIn::QueueCardAction(const ScriptedCardAction& action)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _actions.push_back(action);
}

void CasStandIn::RepeatCardAction(const ScriptedCardAction& action, int times)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A negative count adds nothing.
    _actions.insert(_actions.end(), static_cast<std::size_t>(std::max(times, 0)), action);
}

std::vector<CardActionQuery> CasStandIn::CardActionQueries() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Returns a copy so callers read it without holding the lock.
    return _queries;
}

std::vector<CardActionConfirmation> CasStandIn::Confirmations() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _confirmations;
}

std::vector<std::string> CasStandIn::Requests() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
}

std::string CasStandIn::LastRequest() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests.empty() ? std::string() : _requests.back();
}

Bytes CasStandIn::LastRandom() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastRandom;
}

std::size_t CasStandIn::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Counts entries, so this equals the number of accepted connections.
    return _requests.size();
}

} // namespace Dov::Ziruvorozo::StandIns
