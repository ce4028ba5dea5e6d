#pragma once

#include "tests/standins/CasCardCrypto.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct soap;

namespace Dov::Ziruvorozo::StandIns {

// A card action the stand-in hands out on GetCardAction, in queue order.
struct ScriptedCardAction {
    struct Certificate {
        std::string privateKey;
        std::uint8_t type = 0;
        std::string value;
    };
    struct Request {
        std::string id, officeName, officeContact, officer, cardId, userName, userOib;
    };
    std::string id;
    std::uint8_t type = 0;
    std::vector<Certificate> certificates;
    std::optional<Request> request;
};

struct CardActionQuery {
    std::string cardNumber;
    std::uint8_t cardStatus = 0;
};

struct CardActionConfirmation {
    std::string actionId;
    std::uint8_t result = 0;
};

// A loopback stand-in of the remote card-authentication service for tests:
// a SOAP server on 127.0.0.1 that holds one card's remote-path channel keys
// and answers MutualAuthenticate, VerifyMutualAuthenticate, GenerateRandom,
// GetCardAction and ConfirmCardAction (GetCVC and Encrypt answer a fault).
// It serves one connection at a time on its own thread, from construction to
// Stop() or destruction, over plain HTTP or, given a PEM file holding the
// server's key and certificate chain, over TLS.
class CasStandIn {
public:
    enum class Answer {
        Normal,
        Fault,      // a SOAP fault with the given string and detail
        Slow,       // hold the answer until Release(), Stop() or 30 s
        CloseEarly, // close the connection before reading the request
    };

    // port 0 takes an ephemeral port; see Port().
    explicit CasStandIn(const CasCardKeys& keys, const std::string& tlsKeyAndCertificateFile = std::string(),
                        std::uint16_t port = 0);
    ~CasStandIn();
    CasStandIn(const CasStandIn&) = delete;
    CasStandIn& operator=(const CasStandIn&) = delete;

    std::uint16_t Port() const noexcept { return _port; }
    void Stop();

    void AnswerNormally();
    void AnswerWithFault(const std::string& faultString, const std::string& detail = std::string());
    void AnswerSlowly();
    void CloseEarly();
    // Lets a held slow answer go.
    void Release();

    void SetKeys(const CasCardKeys& keys);
    void QueueCardAction(const ScriptedCardAction& action);
    // Hands out the same action on each of the next `times` queries, as a
    // service would that never takes the action's confirmation in.
    void RepeatCardAction(const ScriptedCardAction& action, int times);

    // What the service saw and sent.
    std::vector<CardActionQuery> CardActionQueries() const;
    std::vector<CardActionConfirmation> Confirmations() const;
    // The raw bytes (HTTP head and body) received on each connection, in
    // order, and on the last one.
    std::vector<std::string> Requests() const;
    std::string LastRequest() const;
    // The bytes of the last GenerateRandom answer (ASCII digits).
    Bytes LastRandom() const;
    std::size_t ConnectionCount() const;

    // The generated service functions reach the state through these.
    struct Handlers;
    friend struct Handlers;

private:
    void Serve();
    void ServeOne();
    bool HoldSlowAnswer();

    struct soap* _soap = nullptr;
    std::uint16_t _port = 0;
    bool _tls = false;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::size_t (*_plainRecv)(struct soap*, char*, std::size_t) = nullptr;
    int (*_plainClose)(struct soap*) = nullptr;

    mutable std::mutex _mutex;
    std::condition_variable _released;
    bool _release = false;
    CasCardKeys _keys;
    Answer _answer = Answer::Normal;
    std::string _faultString, _faultDetail;
    std::deque<ScriptedCardAction> _actions;
    std::vector<CardActionQuery> _queries;
    std::vector<CardActionConfirmation> _confirmations;
    std::vector<std::string> _requests;
    Bytes _lastRandom;
};

} // namespace Dov::Ziruvorozo::StandIns
