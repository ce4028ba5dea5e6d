// The window's client of the issuer's web service: posting a method's
// request, and the update check with its messages.
#include "manager/Holmbrook.h"

#include "Terminal/Foundation/CompareVersions.h"
#include "Terminal/Foundation/Log.h"

#include <QDesktopServices>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

using Dov::Ziruvorozo::Terminal::CompareVersions;
using Dov::Ziruvorozo::Terminal::LogLevel;

namespace {

// The download page the service names, when it may be opened: an https
// address only, as anything else could start a program or open a file.
QUrl DownloadPage(const QString& address)
{
    // Tolerant parsing accepts loosely written addresses, but the check below still decides
    // whether the page may be offered.
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return QUrl();
    return url;
}

// Text from the service, placed in rich text as plain text.
QString Escaped(const QString& text)
{
    // toHtmlEscaped leaves the apostrophe as it is, so it is replaced too: the link below puts the
    // address inside a single-quoted href attribute.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

} // namespace

// Each call makes its own access manager, owned by the window. With a reply slot, that slot
// receives the finished reply and must release it, as IssuerReply does. Without one, the reply is
// released as soon as it arrives.
void Holmbrook::PostToIssuer(const QString& method, const QJsonObject& body,
                             void (Holmbrook::*replySlot)(QNetworkReply*))
{
    auto* manager = new QNetworkAccessManager(this);
    if (replySlot != nullptr)
        connect(manager, &QNetworkAccessManager::finished, this, replySlot);
    else
        connect(manager, &QNetworkAccessManager::finished, manager,
                [](QNetworkReply* reply) { IssuerReply::Release(reply); });
    // The returned reply is not kept here; it reaches the slot through the manager's finished
    // signal.
    issuer.Post(*manager, method, body);
}

void Holmbrook::SendCheckVersionRequest()
{
    try {
        // Building the body can throw; the catch below logs it, and no request is sent.
        const QJsonObject body{
            {QStringLiteral("installed_version"), QString::fromStdString(version)},
            {QStringLiteral("product_code"), productCode},
            {QStringLiteral("platform"), platform},
            {QStringLiteral("machine_id"), machineId},
        };
        PostToIssuer(QStringLiteral("check_version"), body, &Holmbrook::CheckVersionReply);
    } catch (const std::exception& e) {
        Log->Append(LogLevel::Error, std::string("Update check not sent. ") + e.what());
    }
}

void Holmbrook::CheckVersionReply(QNetworkReply* reply)
{
    // The intake releases the reply and its manager when this function leaves, on every return
    // path and after a caught exception.
    IssuerReply intake(reply);
    try {
        // An unreachable service or a failed answer is no news for the user.
        if (intake.Failed())
            return;
        const QJsonObject& answer = intake.Object();
        const bool required = answer.value(QStringLiteral("update_required")).toBool(false);
        const QString address = answer.value(QStringLiteral("update_url")).toString();
        const QString latest = answer.value(QStringLiteral("latest_version")).toString();
        // Only a comparison result of exactly 1 goes on to a message; any other result ends the
        // check silently.
        if (CompareVersions(version, latest.toUtf8().toStdString()) != 1)
            return;
        if (platform == QLatin1String("windows"))
            return;

        // The title is plain text and keeps the version as it is. Inside the rich message text the
        // version is escaped.
        const QString inTitle = QStringLiteral(" (%1)").arg(latest);
        const QString inText = QStringLiteral(" (%1)").arg(Escaped(latest));
        const QString title = (required ? tr("Update Required") : tr("Update Available")) + inTitle;
        const QMessageBox::Icon icon = required ? QMessageBox::Warning : QMessageBox::Information;

        // On Linux the message points to the package manager and shows neither a link nor the
        // service's address.
        if (platform == QLatin1String("linux")) {
            const QString text = required
                ? QStringLiteral("<p>")
                    + tr("New critical update is available. Please start the update in package manager (Software "
                         "Updater, Software, Synaptic, AUR, apt, dnf).")
                    + QStringLiteral("</p><p>") + tr("Please install update as soon as possible.")
                    + QStringLiteral("</p>")
                : QStringLiteral("<p>")
                    + tr("New update is available. Please start the update in package manager (Software Updater, "
                         "Software, Synaptic, AUR, apt, dnf).")
                    + QStringLiteral("</p>");
            QMessageBox box(icon, title, text, QMessageBox::Ok, this);
            box.setTextFormat(Qt::RichText);
            box.exec();
            return;
        }

        QString text = required ? QStringLiteral("<p>") + tr("New critical update available for download") + inText
                + QStringLiteral("</p><p>") + tr("Please install update as soon as possible") + QStringLiteral("</p>")
                                : QStringLiteral("<p>") + tr("New update available for download") + inText
                + QStringLiteral("</p>");
        // The page is checked only after the text is built, so an unusable address still lets the
        // news be shown.
        const QUrl page = DownloadPage(address);
        if (page.isEmpty()) {
            // Nothing to open: the news alone.
            Log->Append(LogLevel::Error, "The update address is not an https address; it is not offered.");
            QMessageBox box(icon, title, text, QMessageBox::Ok, this);
            box.setTextFormat(Qt::RichText);
            box.exec();
            return;
        }
        // The address is fully encoded and then escaped. The single %1 argument fills both the
        // href and the visible link text.
        const QString link = Escaped(page.toString(QUrl::FullyEncoded));
        text += QStringLiteral("<a href='%1'>%1</a>").arg(link);
        // A required update offers only Open; an optional one also offers Close.
        QMessageBox box(icon, title, text, required ? QMessageBox::Open : QMessageBox::Open | QMessageBox::Close,
                        this);
        box.setTextFormat(Qt::RichText);
        const int pressed = box.exec();
        // A critical update opens its page however the box was closed.
        if (required || pressed == QMessageBox::Open)
            QDesktopServices::openUrl(page);
    } catch (const std::exception& e) {
        Log->Append(LogLevel::Error, std::string("Update check reply not handled. ") + e.what());
    } catch (...) {
    }
}
