#pragma once

// The issuer's web service for the window tests: the stand-in, the
// configuration file that points the window at it, and the addresses the
// window hands to the desktop.

#include "tests/manager/WindowBench.h"
#include "tests/standins/issuer/IssuerStandIn.h"

#include "Terminal/Foundation/INI.h"

#include <QDesktopServices>
#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <string>

namespace ManagerTesting {

using Dov::Ziruvorozo::StandIns::IssuerAnswer;
using Dov::Ziruvorozo::StandIns::IssuerCard;
using Dov::Ziruvorozo::StandIns::IssuerRequest;
using Dov::Ziruvorozo::StandIns::IssuerStandIn;

// The program's configuration file, which the window reads when it is made:
// here the test program's own path with ".cfg" appended. It holds section
// "IssuerService" while the object lives.
class IssuerConfiguration {
public:
    IssuerConfiguration(const QString& apiBase, const std::string& caPem, int timeout = 0)
    {
        QString text = QStringLiteral("[IssuerService]\nApiBase = %1\n").arg(apiBase);
        if (!caPem.empty()) {
            QFile ca(folder.filePath(QStringLiteral("issuer-ca.pem")));
            ca.open(QIODevice::WriteOnly);
            ca.write(caPem.data(), qint64(caPem.size()));
            text += QStringLiteral("SslCaCertificate = %1\n").arg(ca.fileName());
        }
        if (timeout > 0)
            text += QStringLiteral("Timeout = %1\n").arg(timeout);
        QFile file(Path());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text.toUtf8());
    }
    ~IssuerConfiguration() { QFile::remove(Path()); }
    IssuerConfiguration(const IssuerConfiguration&) = delete;
    IssuerConfiguration& operator=(const IssuerConfiguration&) = delete;

    static QString Path()
    {
        return QString::fromStdString(Dov::Ziruvorozo::Terminal::GetDllPathAndName() + ".cfg");
    }

private:
    QTemporaryDir folder;
};

// Keeps the addresses the window asks the desktop to open, of the schemes
// a service could name, instead of starting a browser.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    OpenedUrls()
    {
        for (const char* scheme : {"https", "http", "file", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    ~OpenedUrls() override
    {
        for (const char* scheme : {"https", "http", "file", "ftp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls << url; }
};

// Waits until no request of the window is under way: each request has an
// access manager of its own, released with its reply.
inline bool NoRequestPending(const QObject& window)
{
    return QTest::qWaitFor([&] { return window.findChildren<QNetworkAccessManager*>().isEmpty(); }, HangMs);
}

} // namespace ManagerTesting
