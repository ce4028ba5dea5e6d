#pragma once

#include "tests/standins/issuer/IssuerActivationService.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QThread;

namespace Dov::Ziruvorozo::StandIns {

// One request as the stand-in received it.
struct IssuerRequest {
    QString method;                       // the last segment of the path
    QString path;
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QJsonObject json; // the body parsed; empty when it is no JSON object
};

// An answer given in place of the service's own.
struct IssuerAnswer {
    enum class Kind {
        Reply,        // HTTP `status` with `body` as it stands
        CloseAtOnce,  // the connection is closed without a word
        Silent,       // the request is read and never answered
    };
    Kind kind = Kind::Reply;
    int status = 200;
    QByteArray body;

    static IssuerAnswer Json(const QJsonObject& object, int status = 200);
    static IssuerAnswer Raw(QByteArray body, int status = 200);
};

// A loopback stand-in of the issuer's web service for tests: an HTTPS server
// on 127.0.0.1, served from its own thread, whose certificate a CA made when
// it starts has issued for the given host names. POSTs to
// "/kestronaCard/<method>" reach the activation methods of
// IssuerActivationService; check_version answers with the version set by
// SetLatestVersion; finish_card answers a plain success. Every request is
// recorded; every connection is closed after its answer.
class IssuerStandIn {
public:
    explicit IssuerStandIn(const std::vector<std::string>& hostNames = {"localhost"});
    ~IssuerStandIn();
    IssuerStandIn(const IssuerStandIn&) = delete;
    IssuerStandIn& operator=(const IssuerStandIn&) = delete;

    std::uint16_t Port() const { return port; }
    // The CA that issued the server's certificate, PEM.
    const std::string& CaPem() const { return caPem; }
    // "https://<host>:<port>/kestronaCard".
    QString BaseAddress(const QString& host = QStringLiteral("localhost")) const;
    // Stops serving: from now on the port refuses connections.
    void Stop();

    // The check_version answer: the newest version and its page.
    void SetLatestVersion(const QString& version, const QString& updateUrl, const QJsonValue& updateRequired);
    // Answers `method` with `answer` from now on, until Unscript.
    void Script(const QString& method, const IssuerAnswer& answer);
    void Unscript(const QString& method);
    // From now on runs `wait` on the server's thread before each answer to
    // `method` goes out: a test holds the reply there. No other request is
    // answered meanwhile.
    void HoldAnswers(const QString& method, std::function<void()> wait);

    void AddCard(const IssuerCard& card);
    void SetNextCode(const std::string& code);
    std::string SentCode() const;

    std::vector<IssuerRequest> Requests() const;
    std::vector<IssuerRequest> Requests(const QString& method) const;

    // Records the request and chooses its answer (on the server's thread).
    IssuerAnswer Handle(const IssuerRequest& request);
    // Waits where a test holds the answers to `method` (on the server's thread).
    void WaitBeforeAnswer(const QString& method);

private:
    class Server;

    mutable std::mutex mutex;
    IssuerActivationService service;
    QJsonObject versionAnswer;
    std::map<QString, IssuerAnswer> scripted;
    std::map<QString, std::function<void()>> holds;
    std::vector<IssuerRequest> requests;

    std::string caPem;
    std::uint16_t port = 0;
    std::unique_ptr<Server> server;
};

} // namespace Dov::Ziruvorozo::StandIns
