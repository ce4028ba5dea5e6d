/*
 * Runs a loopback HTTPS server on a Qt thread with its own event loop. Each connection buffers
 * bytes until TakeRequest has one whole request. That request goes to IssuerStandIn::Handle, which
 * logs it and gives a scripted answer or the built-in one, then to any hold set for its method,
 * and then a single reply is sent and the connection closed. Test threads share the log, scripts,
 * holds and activation service with the server thread, all under one mutex. The constructor blocks
 * until the listener has a port; Stop or destruction ends the loop and joins the thread.
 */
#include "tests/standins/issuer/IssuerStandIn.h"

#include "tests/standins/ServiceIdentity.h"

#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QThread>

#include <functional>
#include <future>
#include <stdexcept>

namespace Dov::Ziruvorozo::StandIns {

namespace {

const QByteArray BasePath = "/kestronaCard/";

// A complete request in `buffer` is taken out of it into `request`; false
// while it is not complete yet.
bool TakeRequest(QByteArray& buffer, IssuerRequest& request)
{
    // Without the blank line that ends the head, the request is still incomplete and the buffer is
    // left untouched.
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    std::map<QByteArray, QByteArray> headers;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    const auto length = headers.find("content-length");
    // A missing or unparsable Content-Length counts as no body.
    const int bodyLength = length == headers.end() ? 0 : length->second.toInt();
    // E.g. head ending at offset 100 with Content-Length 20 needs at least 100 + 4 + 20 = 124
    // buffered bytes.
    if (buffer.size() < headEnd + 4 + bodyLength)
        return false;

    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.path = QString::fromLatin1(requestLine.value(1));
    // The method is the last path segment, e.g. ".../check_card" gives "check_card".
    request.method = request.path.section(QLatin1Char('/'), -1);
    request.headers = std::move(headers);
    request.body = buffer.mid(headEnd + 4, bodyLength);
    request.json = QJsonDocument::fromJson(request.body).object();
    // A non-POST request or a path outside BasePath gets an empty method, which Handle answers
    // with 404 unless a script is set for the empty method.
    if (requestLine.value(0) != "POST" || !requestLine.value(1).startsWith(BasePath))
        request.method.clear();
    // Only the consumed request is removed; bytes of a following request stay buffered.
    buffer.remove(0, headEnd + 4 + bodyLength);
    return true;
}

QByteArray Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        // Any other status gets a generic reason phrase.
        return "Status";
    }
}

} // namespace

IssuerAnswer IssuerAnswer::Json(const QJsonObject& object, int status)
{
    // Compact JSON, sent as the body with the given status.
    return Raw(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

IssuerAnswer IssuerAnswer::Raw(QByteArray body, int status)
{
    IssuerAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// The listening side, on a thread of its own with its own event loop.
class IssuerStandIn::Server : public QThread {
public:
    Server(IssuerStandIn& owner, QSslConfiguration tls) : owner(owner), tls(std::move(tls)) {}

    // Quitting the event loop and then joining ensures run() and its listener are gone before the
    // members they use are destroyed.
    ~Server() override
    {
        quit();
        wait();
    }

    // Listens on 127.0.0.1; the port, or 0 when it could not.
    std::uint16_t Listen()
    {
        // Blocks on the promise that run() fulfils on both of its paths, so Listen always returns.
        start();
        return ready.get_future().get();
    }

protected:
    void run() override
    {
        QSslServer listener;
        listener.setSslConfiguration(tls);
        // Port 0 asks the system for a free port, reported through `ready`.
        if (!listener.listen(QHostAddress::LocalHost, 0)) {
            ready.set_value(0);
            return;
        }
        QObject::connect(&listener, &QTcpServer::pendingConnectionAvailable, &listener, [this, &listener] {
            // Every pending connection is drained on each signal, so none waits for a later one.
            while (QTcpSocket* socket = listener.nextPendingConnection())
                Serve(socket);
        });
        ready.set_value(listener.serverPort());
        exec();
    }

private:
    void Serve(QTcpSocket* socket)
    {
        // Shared so that every copy of the lambda, called on each readyRead, appends to the same
        // buffer after Serve returns.
        auto buffer = std::make_shared<QByteArray>();
        auto readRequest = [this, socket, buffer] {
            buffer->append(socket->readAll());
            IssuerRequest request;
            if (!TakeRequest(*buffer, request))
                return;
            // Handle logs the request before the hold runs. The hold runs on the server thread, so
            // while it blocks, no other connection is served.
            const IssuerAnswer answer = owner.Handle(request);
            owner.WaitBeforeAnswer(request.method);
            switch (answer.kind) {
            // Silent sends nothing and leaves the connection open.
            case IssuerAnswer::Kind::Silent:
                return;
            case IssuerAnswer::Kind::CloseAtOnce:
                socket->disconnectFromHost();
                return;
            case IssuerAnswer::Kind::Reply:
                break;
            }
            QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + Reason(answer.status)
                + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.body.size())
                + "\r\nConnection: close\r\n\r\n" + answer.body;
            socket->write(response);
            socket->disconnectFromHost();
        };
        // The socket deletes itself once the peer or this side disconnects.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QIODevice::readyRead, socket, readRequest);
        // What came with the handshake is already waiting.
        if (socket->bytesAvailable() > 0)
            readRequest();
    }

    IssuerStandIn& owner;
    QSslConfiguration tls;
    std::promise<std::uint16_t> ready;
};

IssuerStandIn::IssuerStandIn(const std::vector<std::string>& hostNames)
{
    const ServiceIdentity identity = MakeServiceIdentity("Issuer", hostNames);
    caPem = identity.caPem;
    const QByteArray pem = QByteArray::fromStdString(identity.keyAndCertificatePem);
    // The identity PEM is the key followed by the certificate chain, split at the first
    // certificate marker.
    const int certificateStart = pem.indexOf("-----BEGIN CERTIFICATE-----");
    const QSslKey key(pem.left(certificateStart), QSsl::Ec);
    const auto certificates = QSslCertificate::fromData(pem.mid(certificateStart));
    if (key.isNull() || certificates.isEmpty())
        throw std::runtime_error("the issuer stand-in's identity does not load");

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificates.first());
    tls.setPrivateKey(key);
    // No client certificate is requested.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);

    versionAnswer = QJsonObject{{QStringLiteral("update_required"), false},
                                {QStringLiteral("latest_version"), QStringLiteral("3.9.12")},
                                {QStringLiteral("update_url"), QStringLiteral("https://localhost/download")},
                                {QStringLiteral("name"), QStringLiteral("Kestrona Middleware")}};
    // The default version answer is set before the server starts, so the first request already
    // finds it.
    server = std::make_unique<Server>(*this, tls);
    port = server->Listen();
    if (port == 0)
        throw std::runtime_error("the issuer stand-in cannot listen");
}

IssuerStandIn::~IssuerStandIn()
{
    Stop();
}

QString IssuerStandIn::BaseAddress(const QString& host) const
{
    return QStringLiteral("https://%1:%2/kestronaCard").arg(host).arg(port);
}

void IssuerStandIn::Stop()
{
    // Destroying the Server quits its loop and joins the thread; a second call finds nothing to
    // reset.
    server.reset();
}

void IssuerStandIn::SetLatestVersion(const QString& version, const QString& updateUrl,
                                     const QJsonValue& updateRequired)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A QJsonValue here lets a test send a non-boolean or null "update_required".
    versionAnswer = QJsonObject{{QStringLiteral("update_required"), updateRequired},
                                {QStringLiteral("latest_version"), version},
                                {QStringLiteral("update_url"), updateUrl},
                                {QStringLiteral("name"), QStringLiteral("Kestrona Middleware")}};
}

void IssuerStandIn::Script(const QString& method, const IssuerAnswer& answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A script takes precedence over the built-in answer for that method and replaces any earlier
    // script.
    scripted[method] = answer;
}

void IssuerStandIn::Unscript(const QString& method)
{
    std::lock_guard<std::mutex> lock(mutex);
    scripted.erase(method);
}

void IssuerStandIn::AddCard(const IssuerCard& card)
{
    std::lock_guard<std::mutex> lock(mutex);
    service.AddCard(card);
}

void IssuerStandIn::SetNextCode(const std::string& code)
{
    std::lock_guard<std::mutex> lock(mutex);
    service.SetNextCode(code);
}

std::string IssuerStandIn::SentCode() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return service.SentCode();
}

std::vector<IssuerRequest> IssuerStandIn::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

std::vector<IssuerRequest> IssuerStandIn::Requests(const QString& method) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<IssuerRequest> found;
    for (const auto& request : requests)
        if (request.method == method)
            found.push_back(request);
    return found;
}

void IssuerStandIn::HoldAnswers(const QString& method, std::function<void()> wait)
{
    std::lock_guard<std::mutex> lock(mutex);
    // One hold per method; setting it again replaces the earlier function.
    holds[method] = std::move(wait);
}

void IssuerStandIn::WaitBeforeAnswer(const QString& method)
{
    std::function<void()> wait;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = holds.find(method);
        if (found != holds.end())
            wait = found->second;
    }
    // Unlocked: the test reads the requests while it holds the answer.
    if (wait)
        wait();
}

IssuerAnswer IssuerStandIn::Handle(const IssuerRequest& request)
{
    // Every request is logged, including scripted and 404 ones. The same mutex serialises calls
    // into the activation service, which does no locking of its own.
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(request);
    const auto script = scripted.find(request.method);
    if (script != scripted.end())
        return script->second;
    const QString& method = request.method;
    if (method == QLatin1String("check_version"))
        return IssuerAnswer::Json(versionAnswer);
    if (method == QLatin1String("check_card"))
        return IssuerAnswer::Json(service.CheckCard(request.json));
    if (method == QLatin1String("start_card"))
        return IssuerAnswer::Json(service.StartCard(request.json));
    if (method == QLatin1String("exec_card2"))
        return IssuerAnswer::Json(service.ExecCard(request.json));
    // finish_card always succeeds, whatever its body.
    if (method == QLatin1String("finish_card"))
        return IssuerAnswer::Json(
            QJsonObject{{QStringLiteral("finishCardResponse"), QJsonObject{{QStringLiteral("result"), true}}}});
    // Unknown methods get a 404 with an empty JSON object.
    return IssuerAnswer::Raw("{}", 404);
}

} // namespace Dov::Ziruvorozo::StandIns
