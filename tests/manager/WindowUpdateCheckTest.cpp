// The update check of the main window against the issuer's web service
// stand-in over TLS: the request the window sends when it opens, the
// message for every kind of answer, the download page opened only when it
// is an https address, and silence for every failure (service down, HTTP
// error, malformed answer, an untrusted or misnamed server, an address that
// is not https).
#include "tests/manager/IssuerBench.h"
#include "tests/manager/WindowBench.h"

#include "tests/standins/ServiceIdentity.h"

#include <QJsonDocument>

using namespace ManagerTesting;

namespace {

const QString Download = QStringLiteral("https://localhost/download/kestrona");

// The window's time-out for a service that reads the request and never
// answers: long enough that the request is out and read many times over on
// a loaded machine before the window gives up on the answer.
constexpr int SilentTimeoutMs = 5000;

QString Link(const QString& address)
{
    return QStringLiteral("<a href='%1'>%1</a>").arg(address);
}

} // namespace

class WindowUpdateCheckTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { NameTestApplication(); }

    // The request goes out once, when the window opens, with the program's
    // version, product, platform and machine id as JSON.
    void request()
    {
        IssuerStandIn service;
        IssuerConfiguration configuration(service.BaseAddress(), service.CaPem());
        WindowBench bench;
        Holmbrook& window = bench.Open();
        QVERIFY(NoRequestPending(window));

        const auto requests = service.Requests();
        QCOMPARE(requests.size(), std::size_t(1));
        const IssuerRequest& sent = requests.front();
        QCOMPARE(sent.path, QString("/kestronaCard/check_version"));
        QCOMPARE(sent.headers.at("content-type"), QByteArray("application/json"));
        QCOMPARE(sent.headers.at("accept"), QByteArray("application/json"));
        const QJsonObject expected{{"installed_version", "3.9.12"},
                                   {"product_code", "kestronaMiddleware"},
                                   {"platform", "macos"},
                                   {"machine_id", window.MachineId()}};
        QCOMPARE(sent.json, expected);
        QVERIFY(window.MachineId().startsWith('{'));
    }

    // Each answer of the service and what the window makes of it.
    void answers_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QJsonValue>("required");
        QTest::addColumn<int>("answer");     // the button pressed (the box's first when it has none such)
        QTest::addColumn<QString>("title");  // "" for no box
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("opened");

        const QString critical = "<p>New critical update available for download (%1)</p>"
                                 "<p>Please install update as soon as possible</p>";
        const QString optional = "<p>New update available for download (%1)</p>";

        QTest::newRow("newer, critical: its one button opens the page")
            << "3.9.13" << Download << QJsonValue(true) << int(QMessageBox::Close) << "Update Required (3.9.13)"
            << critical.arg("3.9.13") + Link(Download) << QStringList{"Open"} << QStringList{Download};
        QTest::newRow("newer, optional, Open")
            << "3.10.0" << Download << QJsonValue(false) << int(QMessageBox::Open) << "Update Available (3.10.0)"
            << optional.arg("3.10.0") + Link(Download) << QStringList{"Open", "Close"} << QStringList{Download};
        QTest::newRow("newer, optional, Close")
            << "4.0" << Download << QJsonValue(false) << int(QMessageBox::Close) << "Update Available (4.0)"
            << optional.arg("4.0") + Link(Download) << QStringList{"Open", "Close"} << QStringList{};
        QTest::newRow("required as a string is not required")
            << "3.9.13" << Download << QJsonValue("true") << int(QMessageBox::Close) << "Update Available (3.9.13)"
            << optional.arg("3.9.13") + Link(Download) << QStringList{"Open", "Close"} << QStringList{};
        const int open = QMessageBox::Open;
        QTest::newRow("same version") << "3.9.12" << Download << QJsonValue(true) << open << "" << ""
                                      << QStringList{} << QStringList{};
        QTest::newRow("older version") << "3.9.9" << Download << QJsonValue(true) << open << "" << ""
                                       << QStringList{} << QStringList{};
        QTest::newRow("a longer version only adds a component")
            << "3.9.12.1" << Download << QJsonValue(true) << open << "" << "" << QStringList{} << QStringList{};
        QTest::newRow("no version") << "" << Download << QJsonValue(true) << open << "" << "" << QStringList{}
                                    << QStringList{};

        // An address that is not https is not offered: the news alone.
        for (const QString& address : {QString("http://localhost/download"), QString("file:///etc/passwd"),
                                       QString("ftp://localhost/setup"), QString("https:///no-host"), QString()}) {
            QTest::addRow("critical, address %s", qPrintable(address))
                << "3.9.13" << address << QJsonValue(true) << open << "Update Required (3.9.13)"
                << critical.arg("3.9.13") << QStringList{"OK"} << QStringList{};
            QTest::addRow("optional, address %s", qPrintable(address))
                << "3.9.13" << address << QJsonValue(false) << open << "Update Available (3.9.13)"
                << optional.arg("3.9.13") << QStringList{"OK"} << QStringList{};
        }
        // Markup from the service is shown as text, not taken as markup.
        QTest::newRow("markup in the version")
            << "3.9.13<img src=x>" << Download << QJsonValue(false) << int(QMessageBox::Close) << "Update Available (3.9.13<img src=x>)"
            << optional.arg("3.9.13&lt;img src=x&gt;") + Link(Download) << QStringList{"Open", "Close"}
            << QStringList{};
        const QString quoted = "https://localhost/a'onclick='x";
        QTest::newRow("quote in the address")
            << "3.9.13" << quoted << QJsonValue(false) << open << "Update Available (3.9.13)"
            << optional.arg("3.9.13") + Link("https://localhost/a&#39;onclick=&#39;x") << QStringList{"Open", "Close"}
            << QStringList{quoted};
    }

    void answers()
    {
        QFETCH(QString, latest);
        QFETCH(QString, url);
        QFETCH(QJsonValue, required);
        QFETCH(int, answer);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, opened);

        IssuerStandIn service;
        service.SetLatestVersion(latest, url, required);
        IssuerConfiguration configuration(service.BaseAddress(), service.CaPem());
        OpenedUrls urls;
        WindowBench bench;
        bench.boxes.AnswerWith(QMessageBox::StandardButton(answer));
        QVERIFY(NoRequestPending(bench.Open()));

        if (title.isEmpty()) {
            QCOMPARE(bench.boxes.boxes.size(), std::size_t(0));
        } else {
            QCOMPARE(bench.boxes.boxes.size(), std::size_t(1));
            const auto& box = bench.boxes.boxes.front();
            QCOMPARE(box.title, title);
            QCOMPARE(box.text, text);
            QCOMPARE(QStringList(box.buttons).replaceInStrings("&", ""), buttons);
            QCOMPARE(box.icon, required == QJsonValue(true) ? QMessageBox::Warning : QMessageBox::Information);
        }
        QStringList seen;
        for (const QUrl& opened : urls.urls)
            seen << opened.toString();
        QCOMPARE(seen, opened);
    }

    // Whatever goes wrong, the update check shows nothing.
    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("reached"); // the request reached the stand-in
        QTest::newRow("HTTP 500") << "500" << true;
        QTest::newRow("HTTP 404 with an answer") << "404" << true;
        QTest::newRow("malformed answer") << "malformed" << true;
        QTest::newRow("answer is a JSON array") << "array" << true;
        // (the network library sends the request once more on a closed connection)
        QTest::newRow("connection closed without an answer") << "close" << true;
        QTest::newRow("service silent past the time-out") << "silent" << true;
        QTest::newRow("service down") << "down" << false;
        QTest::newRow("server certificate from an unknown CA") << "unknown CA" << false;
        QTest::newRow("server certificate for another host") << "other host" << false;
        QTest::newRow("CA file without a certificate") << "empty CA" << false;
        QTest::newRow("base address not https") << "http" << false;
    }

    void failures()
    {
        QFETCH(QString, failure);
        QFETCH(bool, reached);

        IssuerStandIn service(failure == "other host" ? std::vector<std::string>{"issuer.kestrona.example"}
                                                      : std::vector<std::string>{"localhost"});
        service.SetLatestVersion("9.0", Download, true);
        const QJsonObject newer{{"update_required", true}, {"latest_version", "9.0"}, {"update_url", Download}};
        if (failure == "500")
            service.Script("check_version", IssuerAnswer::Json(newer, 500));
        else if (failure == "404")
            service.Script("check_version", IssuerAnswer::Json(newer, 404));
        else if (failure == "malformed")
            service.Script("check_version", IssuerAnswer::Raw("{\"update_required\": true, \"latest_version\": \"9.0\""));
        else if (failure == "array")
            service.Script("check_version", IssuerAnswer::Raw("[\"9.0\"]"));
        else if (failure == "close")
            service.Script("check_version", IssuerAnswer{IssuerAnswer::Kind::CloseAtOnce, 0, {}});
        else if (failure == "silent")
            service.Script("check_version", IssuerAnswer{IssuerAnswer::Kind::Silent, 0, {}});
        else if (failure == "down")
            service.Stop();

        std::string ca = service.CaPem();
        if (failure == "unknown CA")
            ca = Dov::Ziruvorozo::StandIns::MakeServiceIdentity("Other", {"localhost"}).caPem;
        else if (failure == "empty CA")
            ca = "not a certificate\n";
        QString base = service.BaseAddress();
        if (failure == "http")
            base.replace("https://", "http://");
        IssuerConfiguration configuration(base, ca, failure == "silent" ? SilentTimeoutMs : 0);

        OpenedUrls urls;
        WindowBench bench;
        bench.boxes.AnswerWith(QMessageBox::Open);
        QVERIFY(NoRequestPending(bench.Open()));
        // The stand-in records a request on its own thread, which may come
        // after the window has given up on it.
        if (reached)
            QVERIFY(QTest::qWaitFor([&] { return !service.Requests().empty(); }, HangMs));
        else
            QVERIFY(service.Requests().empty());
        QCOMPARE(bench.boxes.boxes.size(), std::size_t(0));
        QVERIFY(urls.urls.isEmpty());
    }

    // Without a configuration the window asks the issuer's own address.
    void defaultAddress()
    {
        QFile::remove(IssuerConfiguration::Path());
        WindowBench bench;
        Holmbrook& window = bench.Open();
        const auto managers = window.findChildren<QNetworkAccessManager*>();
        QCOMPARE(managers.size(), 1);
        const auto replies = managers.first()->findChildren<QNetworkReply*>();
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first()->url().toString(), QString("https://cms.kestrona.example/kestronaCard/check_version"));
    }
};

QTEST_MAIN(WindowUpdateCheckTest)
#include "WindowUpdateCheckTest.moc"
