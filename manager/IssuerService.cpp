/*
 * Turns the configuration file's IssuerService section into a base address, an optional CA file
 * and a time-out, keeping defaults where entries are unusable. Post builds each JSON request with
 * those settings and leaves the reply to the manager's finished signal. A handler then wraps the
 * finished reply in IssuerReply, which reads the body at most once. When the wrapper ends, it
 * releases the reply and schedules the reply's access manager for deletion.
 */
#include "manager/IssuerService.h"

#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/LogManager.h"
#include "Terminal/Foundation/SettingsSection.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <limits>

using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::LogManager;
using Dov::Ziruvorozo::Terminal::SettingsFile;
using Dov::Ziruvorozo::Terminal::SettingsSection;

namespace {

const char* const Section = "IssuerService";
// In milliseconds, as handed to setTransferTimeout.
constexpr int DefaultTimeout = 30000;

void Append(LogLevel level, const std::string& text)
{
    LogManager::Instance().GetLogger("Holmbrook")->Append(level, text);
}

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

} // namespace

const char* const IssuerService::DefaultApiBase = "https://cms.kestrona.example/kestronaCard";

IssuerService::IssuerService() : apiBase(QString::fromLatin1(DefaultApiBase)), timeout(DefaultTimeout)
{
}

IssuerService IssuerService::FromConfiguration()
{
    return FromConfiguration(Dov::Ziruvorozo::Terminal::GetConfigurationPath());
}

IssuerService IssuerService::FromConfiguration(const std::string& path)
{
    IssuerService service;
    const auto file = SettingsFile::Read(path);
    // Read while the window is made: a file that does not parse is reported
    // in the log instead of stopping the program.
    if (file->Result() > 0) {
        Append(LogLevel::Error, "Configuration invalid at line " + std::to_string(file->Result())
                                    + "; the issuer service keeps its defaults.");
        return service;
    }
    const SettingsSection settings(file, Section);

    QString base = FromUtf8(settings.Text("ApiBase", DefaultApiBase)).trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    service.apiBase = base;

    const std::string ca = settings.Text("SslCaCertificate", std::string());
    if (!ca.empty())
        service.caCertificateFile =
            FromUtf8(ca.front() == '/' ? ca : Dov::Ziruvorozo::Terminal::GetDllPath() + ca);

    // A time-out that is not a positive number of milliseconds keeps the default.
    const std::int64_t configured = settings.Number("Timeout", DefaultTimeout);
    // Zero, negative values and values above INT_MAX keep 30000. For example, 5000000000 does not
    // fit in int and is ignored.
    if (configured > 0 && configured <= std::numeric_limits<int>::max())
        service.timeout = static_cast<int>(configured);
    return service;
}

QNetworkReply* IssuerService::Post(QNetworkAccessManager& manager, const QString& method,
                                   const QJsonObject& body) const
{
    QUrl address(QStringLiteral("%1/%2").arg(apiBase, method), QUrl::TolerantMode);
    if (address.scheme() != QLatin1String("https") || address.host().isEmpty()) {
        // Without TLS the service could not prove itself: the request fails
        // at once, as an unreachable service would.
        Append(LogLevel::Error, "The issuer service address is not an https address; " + method.toStdString()
                                    + " not sent.");
        // An empty URL makes the request fail on its own, so the caller still receives a reply and
        // a finished signal.
        address = QUrl();
    }
    QNetworkRequest request(address);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json");
    request.setTransferTimeout(timeout);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The peer must present a certificate that verifies; otherwise the reply ends with an SSL
    // error.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!caCertificateFile.isEmpty()) {
        const auto authorities = QSslCertificate::fromPath(caCertificateFile, QSsl::Pem,
                                                           QSslCertificate::PatternSyntax::FixedString);
        // Without this file the default configuration's CA list stays in use.
        if (authorities.isEmpty())
            Append(LogLevel::Error, "No CA certificate in " + caCertificateFile.toStdString()
                                        + "; the issuer service cannot be trusted.");
        // Only these, also when there are none: the system's CAs are not asked.
        tls.setCaCertificates(authorities);
    }
    request.setSslConfiguration(tls);

    return manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Indented));
}

IssuerReply::IssuerReply(QNetworkReply* reply) : reply(reply)
{
}

IssuerReply::~IssuerReply()
{
    Release(reply);
}

bool IssuerReply::Failed() const
{
    return reply == nullptr || reply->error() != QNetworkReply::NoError;
}

const QJsonObject& IssuerReply::Object()
{
    // readAll consumes the body, so the flag makes sure it is parsed only once. After a failure
    // the object stays empty and is never read.
    if (!read && !Failed())
        object = QJsonDocument::fromJson(reply->readAll()).object();
    read = true;
    return object;
}

QJsonObject IssuerReply::Member(const QString& name)
{
    return Object().value(name).toObject();
}

void IssuerReply::Release(QNetworkReply* reply)
{
    if (reply == nullptr)
        return;
    // The manager is taken before the reply is scheduled for deletion.
    QNetworkAccessManager* manager = reply->manager();
    reply->deleteLater();
    // Cutting every connection of the reply stops any further signal from reaching a handler while
    // deletion is pending.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    // Each request has its own manager, done with once its reply is.
    if (manager != nullptr)
        manager->deleteLater();
}
