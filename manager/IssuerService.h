#pragma once

#include <QJsonObject>
#include <QString>

#include <string>

class QNetworkAccessManager;
class QNetworkReply;

// The issuer's web service as the card manager reaches it: JSON bodies
// posted over HTTPS to "<base address>/<method>".
//
// Section "IssuerService" of the program's configuration file:
//   ApiBase           the base address, default
//                     "https://cms.kestrona.example/kestronaCard"; an address
//                     that is not https is never contacted
//   SslCaCertificate  a PEM file of the CA certificates that the service's
//                     certificate must chain to (a relative name lies beside
//                     the program); empty (the default) trusts the system's
//                     CAs. A file without a usable certificate trusts none.
//   Timeout           milliseconds without progress after which a request
//                     fails, default 30000
// The service always proves itself: its certificate chain is verified and
// must name the host of the base address; nothing is sent otherwise.
class IssuerService {
public:
    static const char* const DefaultApiBase;

    // The defaults.
    IssuerService();
    // The settings of the configuration file at `path`; a file that cannot
    // be read or an entry that is missing leaves the default.
    static IssuerService FromConfiguration(const std::string& path);
    // The program's own configuration file.
    static IssuerService FromConfiguration();

    const QString& ApiBase() const { return apiBase; }

    // The request frame: the method's address, the JSON headers, the TLS
    // trust and the body, posted through `manager`, whose finished signal
    // brings the reply. A base address that is not https gives a reply that
    // fails without any connection being made.
    QNetworkReply* Post(QNetworkAccessManager& manager, const QString& method, const QJsonObject& body) const;

private:
    QString apiBase;
    QString caCertificateFile;
    int timeout;
};

// The intake of one finished reply: whether it failed (a transport failure
// or an HTTP error status) and, when not, its body as a JSON object (empty
// when the body is not one). When the intake ends the reply is released and
// disconnected, and the access manager that made it goes with it.
class IssuerReply {
public:
    explicit IssuerReply(QNetworkReply* reply);
    ~IssuerReply();
    IssuerReply(const IssuerReply&) = delete;
    IssuerReply& operator=(const IssuerReply&) = delete;

    bool Failed() const;
    // The body, read once; an empty object after a failure.
    const QJsonObject& Object();
    // A member of the body that wraps a method's answer; an empty object
    // when it is missing or not an object.
    QJsonObject Member(const QString& name);

    // The releasing steps alone, for a reply that nobody reads.
    static void Release(QNetworkReply* reply);

private:
    QNetworkReply* reply;
    QJsonObject object;
    bool read = false;
};
