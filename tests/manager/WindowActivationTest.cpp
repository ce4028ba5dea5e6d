// Online card activation in the main window, end to end: the window over the
// scripted PC/SC service with a virtual card at "Not Activated", the issuer's
// web service stand-in over TLS (which encrypts the initial PIN as the
// service does), the activation dialogs and the PIN dialog answered as a
// holder would. Then the failure table (each failure and its message), the
// offline fallback, and the card-status report that every card load sends.
// After every row the card is sound: no transaction left, the status and
// the PIN tries as they should be.
#include "tests/manager/IssuerBench.h"
#include "tests/manager/PinDialogInspect.h"
#include "tests/manager/WindowBench.h"

#include "tests/standins/ServiceIdentity.h"

#include "manager/dialogs/QActivationCodeDialog.h"
#include "manager/dialogs/QActivationInfoDialog.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ManagerTesting;

namespace {

const QString Hint = "Please try again.\nIf the error persist please contact your System Administrator.";
const QString FallbackHint =
    "Fallback to offline activation.\nIf the error persist please contact your System Administrator.";
const QString MobileIdentityPage = "https://quillon.kestrona.example/";
const std::string InitialPin = "234567"; // the fixture's identification PIN
const QString NewPin = "765432";
const QString NewSignaturePin = "13572468";
const QString NewPuk = "9081726354";
const std::string CardNumber = "E1000001";
const std::string Oib = "12345678903";

QString ErrorText(const QString& headline, const QString& hint = Hint)
{
    return "<p>" + headline + "</p><p>" + hint + "</p>";
}

// A card at "Not Activated" holding the holder's data and its PINs.
Vcard::CardImage ActivationImage(Vcard::CardImage base, std::uint8_t status = 3)
{
    Vcard::CardImage image = HolderImage(std::move(base));
    image.appletStatus = status;
    return image;
}

IssuerCard ServiceCard(const std::string& methodType = "sms", const std::string& details = "+385 91 555 0101")
{
    return IssuerCard{CardNumber, Oib, InitialPin, methodType, details};
}

// What the holder does in each dialog, and what the dialogs showed.
class Holder {
public:
    bool sendCode = true;           // "Send Code", else the dialog is closed
    bool continueWithCode = true;   // "Continue", else the dialog is closed
    QString code;                   // typed; empty: the code the service sent
    std::function<void(QWidget*)> whileCodeShown; // before the code is typed
    std::function<void()> whilePinShown;          // before the PINs are typed
    bool confirmPins = true;        // OK in the PIN dialog, else Cancel
    QString typedInitialPin;        // into an editable initial-PIN field

    QStringList seen; // "info", "code", "pin" in order
    QStringList infoTexts, codeTexts;
    QString pinDialogInitial;
    bool pinDialogInitialEditable = false;
    bool dialogsEnabled = true;
    bool windowBusyAtPin = false; // the window disabled while the PIN dialog shows

    explicit Holder(const IssuerStandIn& service) : service(service)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.start();
    }

    void Stop() { timer.stop(); }

private:
    bool First(QWidget* widget)
    {
        if (widget == nullptr || !widget->isVisible() || handled.contains(widget))
            return false;
        handled.append(widget);
        dialogsEnabled = dialogsEnabled && widget->isEnabled();
        return true;
    }

    void Poll()
    {
        // (The message boxes are the window bench's.)
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(widget) != nullptr || !widget->isVisible() || handled.contains(widget))
                continue;
            if (auto* info = qobject_cast<QActivationInfoDialog*>(widget); First(info)) {
                seen << "info";
                infoTexts << Child<QLabel>(*info, "lInfoText")->text()
                          << Child<QLabel>(*info, "lInfoReceiverText")->text();
                if (sendCode)
                    Child<QPushButton>(*info, "bSendCode")->click();
                else
                    info->close();
            } else if (auto* dialog = qobject_cast<QActivationCodeDialog*>(widget); First(dialog)) {
                seen << "code";
                codeTexts << Child<QLabel>(*dialog, "lSentTo")->text() << Child<QLabel>(*dialog, "lExpiresAt")->text();
                if (whileCodeShown)
                    whileCodeShown(dialog);
                if (!dialog->isVisible())
                    continue;
                if (!continueWithCode) {
                    dialog->close();
                    continue;
                }
                Child<QLineEdit>(*dialog, "leCode")
                    ->setText(code.isEmpty() ? QString::fromStdString(service.SentCode()) : code);
                Child<QPushButton>(*dialog, "bContinue")->click();
            } else if (auto* pins = qobject_cast<QPinDialog*>(widget); First(pins)) {
                seen << "pin";
                windowBusyAtPin = pins->parentWidget() != nullptr && !pins->parentWidget()->isEnabled();
                if (whilePinShown)
                    whilePinShown();
                QLineEdit* initial = Field(*pins, "current");
                pinDialogInitial = initial->text();
                pinDialogInitialEditable = initial->isEnabled();
                if (!confirmPins) {
                    pins->reject();
                    continue;
                }
                if (initial->isEnabled())
                    initial->setText(typedInitialPin);
                Type(*pins, "auth=" + NewPin + ";authConf=" + NewPin);
                if (Field(*pins, "sign")->isVisible())
                    Type(*pins, "sign=" + NewSignaturePin + ";signConf=" + NewSignaturePin);
                if (Field(*pins, "puk")->isVisible())
                    Type(*pins, "puk=" + NewPuk + ";pukConf=" + NewPuk);
                Child<QPushButton>(*pins, "bOk")->click();
            }
        }
    }

    const IssuerStandIn& service;
    QTimer timer;
    QList<QPointer<QWidget>> handled;
};

// The window, its card and the service for one row.
struct Scene {
    explicit Scene(const Vcard::CardImage& image, const std::string& atr = DovEidAtr,
                   const std::vector<std::string>& hostNames = {"localhost"})
        : service(hostNames)
    {
        service.AddCard(ServiceCard());
        FakePcsc::AddReader(ReaderA);
        card = bench.Insert(ReaderA, image, atr);
    }

    // Opens the window with the configuration written and waits for the
    // card's load and every request it caused.
    bool Open(const QString& base = QString(), const std::string& ca = std::string(), int timeout = 0)
    {
        configuration = std::make_unique<IssuerConfiguration>(base.isEmpty() ? service.BaseAddress() : base,
                                                              ca.empty() ? service.CaPem() : ca, timeout);
        bench.Open();
        return bench.WaitLoaded(ReaderA) && NoRequestPending(*bench.window);
    }

    // Runs one activation from the Card menu's command to its end: the window
    // no longer busy, no dialog open, no request under way.
    bool Activate()
    {
        before = service.Requests().size();
        bench.boxes.boxes.clear();
        QMetaObject::invokeMethod(bench.window.get(), "StartActivationProcess");
        const bool ended = QTest::qWaitFor(
            [this] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (qobject_cast<QDialog*>(widget) != nullptr && widget->isVisible())
                        return false;
                return bench.window->isEnabled()
                    && bench.window->findChildren<QNetworkAccessManager*>().isEmpty();
            },
            HangMs);
        WindowBench::Settle();
        return ended;
    }

    // The methods the service saw since the activation began.
    QStringList Methods() const
    {
        QStringList methods;
        const auto requests = service.Requests();
        for (std::size_t i = before; i < requests.size(); ++i)
            methods << requests[i].method;
        return methods;
    }

    QJsonObject Body(const QString& method) const
    {
        const auto requests = service.Requests(method);
        return requests.empty() ? QJsonObject() : requests.back().json;
    }

    // The texts, titles and buttons of the message boxes shown so far.
    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const auto& box : bench.boxes.boxes)
            texts << box.text;
        return texts;
    }

    QStringList BoxTitles() const
    {
        QStringList titles;
        for (const auto& box : bench.boxes.boxes)
            titles << box.title;
        return titles;
    }

    QList<QStringList> BoxButtons() const
    {
        QList<QStringList> buttons;
        for (const auto& box : bench.boxes.boxes)
            buttons << QStringList(box.buttons).replaceInStrings("&", "");
        return buttons;
    }

    // No transaction left on the card; its status and PIN "02" as expected,
    // every try left; the signature PIN and the PUK set by an activation
    // (status 4), else as made.
    bool Sound(int status, const std::string& pin02) const
    {
        const Vcard::CardImage now = card->Snapshot();
        const std::map<std::uint8_t, std::string> values = {
            {0x02, pin02},
            {0x01, status == 4 ? NewSignaturePin.toStdString() : "123456"},
            {0x05, status == 4 ? NewPuk.toStdString() : "1234567890"},
        };
        bool sound = FakePcsc::TransactionHolder(ReaderA) == 0 && now.appletStatus == status;
        for (const auto& [reference, value] : values) {
            const Vcard::CardPin& pin = now.pins.at(reference);
            const bool right =
                pin.remainingTries == pin.maxTries && pin.value == Vcard::Bytes(value.begin(), value.end());
            if (!right)
                qWarning("PIN %02x: tries %d of %d, value %s", reference, int(pin.remainingTries), int(pin.maxTries),
                         pin.value == Vcard::Bytes(value.begin(), value.end()) ? "as expected" : "other");
            sound = sound && right;
        }
        if (FakePcsc::TransactionHolder(ReaderA) != 0 || now.appletStatus != status)
            qWarning("card: transaction holder %ld, status %d", long(FakePcsc::TransactionHolder(ReaderA)),
                     int(now.appletStatus));
        return sound;
    }

    IssuerStandIn service;
    WindowBench bench;
    std::shared_ptr<Vcard::VirtualCard> card;
    std::unique_ptr<IssuerConfiguration> configuration;
    std::size_t before = 0;
};

} // namespace

class WindowActivationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        NameTestApplication();
        Gen1();
        Gen2();
    }

    // The whole road: the card identified, the code sent by SMS and typed,
    // the initial PIN decrypted into the locked field of the PIN dialog, the
    // new PIN set, the transaction reported and the eID card's message with
    // its mobile-identity page.
    void onlineActivation()
    {
        Scene scene(ActivationImage(Gen1()));
        QVERIFY(scene.Open());
        OpenedUrls urls;
        Holder holder(scene.service);
        QVERIFY(scene.Activate());

        QCOMPARE(scene.Methods(), QStringList({"check_card", "start_card", "exec_card2", "finish_card"}));
        QCOMPARE(scene.Body("check_card"), QJsonObject({{"card_type", "DovEidCard"},
                                                        {"card_serial", QString::fromStdString(CardNumber)},
                                                        {"pin", QString::fromStdString(Oib)},
                                                        {"pin_country", "HRV"}}));
        QCOMPARE(scene.Body("start_card"), QJsonObject({{"act_trans", "act-1"}, {"lang", "en"}}));
        const QString code = QString::fromStdString(scene.service.SentCode());
        QCOMPARE(code.size(), 6);
        const QString value = scene.Body("exec_card2").value("value").toString();
        QCOMPARE(value, QString::fromLatin1(QCryptographicHash::hash(code.toLatin1(), QCryptographicHash::Sha512).toHex()));
        QVERIFY(!QString::fromUtf8(scene.service.Requests("exec_card2").back().body).contains(code));
        QCOMPARE(scene.Body("finish_card"), QJsonObject({{"act_trans", "act-1"}}));

        QCOMPARE(holder.seen, QStringList({"info", "code", "pin"}));
        QVERIFY(holder.dialogsEnabled);
        QCOMPARE(holder.infoTexts, QStringList({"Your card has been configured for SMS activation",
                                                "Activation code will be sent to +385 91 555 0101"}));
        QCOMPARE(holder.codeTexts.value(0), QString("Activation code sent to: +385 91 555 0101"));
        QVERIFY(QRegularExpression("^Activation code expires at: \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$")
                    .match(holder.codeTexts.value(1))
                    .hasMatch());
        QCOMPARE(holder.pinDialogInitial, QString::fromStdString(InitialPin));
        QVERIFY(!holder.pinDialogInitialEditable);
        QCOMPARE(scene.BoxTitles(), QStringList({"Information"}));
        QCOMPARE(scene.BoxTexts().value(0),
                 "<p>The card has been successfully activated!</p><p>Please activate <b>Quillon</b> service. In case of "
                 "issues with activation please try reinserting the card into reader.</p><a href='"
                     + MobileIdentityPage + "'>" + MobileIdentityPage + "</a>");
        QCOMPARE(scene.BoxButtons().value(0), QStringList({"Open", "Cancel"}));
        QCOMPARE(urls.urls, QList<QUrl>({QUrl(MobileIdentityPage)}));

        QVERIFY(scene.Sound(4, NewPin.toStdString()));
        QCOMPARE(scene.bench.LabelText("lCardStatusIconText"), QString("Activated"));
    }

    // Another reader goes while the PIN dialog is open: the shown card's view
    // stays, and the card's own state decides the report, which is sent
    // once; the status panel shows the activated card.
    void anotherReaderUnpluggedDuringThePinDialog()
    {
        Scene scene(ActivationImage(Gen1()));
        FakePcsc::AddReader(ReaderB);
        QVERIFY(scene.Open());
        QVERIFY(scene.bench.Entry(ReaderB) != nullptr);
        Holder holder(scene.service);
        bool unplugged = false;
        holder.whilePinShown = [&] {
            FakePcsc::RemoveReader(ReaderB);
            unplugged = QTest::qWaitFor([&] { return scene.bench.Entry(ReaderB) == nullptr; }, HangMs);
        };
        QVERIFY(scene.Activate());

        QVERIFY(unplugged);
        QCOMPARE(scene.Methods(), QStringList({"check_card", "start_card", "exec_card2", "finish_card"}));
        QCOMPARE(scene.Body("finish_card"), QJsonObject({{"act_trans", "act-1"}}));
        QCOMPARE(scene.bench.LabelText("lCardStatusIconText"), QString("Activated"));
        QVERIFY(scene.bench.Entry(ReaderA)->isChecked());
        QVERIFY(scene.Sound(4, NewPin.toStdString()));
    }

    // The card the activation checked is replaced in its reader by another
    // card at "Not Activated" while the service holds one of the replies
    // after check_card. The reply then finds the activation's card gone: no
    // command of the activation reaches the other card, no request of the
    // activation names it, and the activation ends with the reply's failure
    // text.
    void cardReplacedWhileAReplyIsHeld_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("methods");
        QTest::newRow("check_card") << "check_card" << "Invalid check card data received."
                                    << QStringList{"check_card"};
        QTest::newRow("start_card") << "start_card" << "Invalid start card activation data received."
                                    << QStringList{"check_card", "start_card"};
        QTest::newRow("exec_card2") << "exec_card2" << "Unable to validate card."
                                    << QStringList{"check_card", "start_card", "exec_card2"};
    }

    void cardReplacedWhileAReplyIsHeld()
    {
        QFETCH(QString, held);
        QFETCH(QString, failure);
        QFETCH(QStringList, methods);

        // Another holder's card, also at "Not Activated".
        Vcard::CardImage other = OtherHolder();
        other.appletStatus = 3;

        // The hold outlives the service, whose thread may be inside it.
        std::atomic<bool> entered{false};
        std::atomic<bool> go{false};
        Scene scene(ActivationImage(Gen1()));
        scene.service.AddCard(IssuerCard{OtherCardNumber, OtherOib, InitialPin});
        // Let go on every path out of the test, before the service stops.
        struct LetGo {
            std::atomic<bool>& go;
            ~LetGo() { go = true; }
        } letGo{go};
        scene.service.HoldAnswers(held, [&entered, &go] {
            entered = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HangMs);
            while (!go && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        });
        QVERIFY(scene.Open());
        Holder holder(scene.service);

        scene.before = scene.service.Requests().size();
        scene.bench.boxes.boxes.clear();
        QMetaObject::invokeMethod(scene.bench.window.get(), "StartActivationProcess");
        QVERIFY(QTest::qWaitFor([&] { return entered.load(); }, HangMs));

        FakePcsc::RemoveCard(ReaderA);
        QVERIFY(QTest::qWaitFor([&] { return !scene.bench.Entry(ReaderA)->isChecked(); }, HangMs));
        const auto replacement = scene.bench.Insert(ReaderA, other);
        std::atomic<int> commands{0};
        FakePcsc::SetResponder(ReaderA, [replacement, &commands](const FakePcsc::Bytes& command) {
            ++commands;
            return replacement->Transmit(command);
        });
        QVERIFY(QTest::qWaitFor(
            [&] {
                return scene.bench.Entry(ReaderA)->isChecked()
                    && scene.bench.LabelText("lCardNumber") == QString::fromStdString(OtherCardNumber)
                    && QThreadPool::globalInstance()->activeThreadCount() == 0;
            },
            HangMs));
        WindowBench::Settle();
        const int loaded = commands;
        QVERIFY(loaded > 0);

        go = true;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (qobject_cast<QDialog*>(widget) != nullptr && widget->isVisible())
                        return false;
                return scene.bench.window->isEnabled() && NoRequestPending(*scene.bench.window);
            },
            HangMs));
        WindowBench::Settle();

        QCOMPARE(commands.load(), loaded);
        QCOMPARE(scene.BoxTexts(), QStringList{ErrorText(failure)});
        // The other card's own load reports its status; nothing else names it.
        QStringList activation;
        const auto requests = scene.service.Requests();
        for (std::size_t i = scene.before; i < requests.size(); ++i) {
            const IssuerRequest& request = requests[i];
            if (request.method == "finish_card" && request.json.contains("card_status")) {
                QCOMPARE(request.json.value("card_serial").toString(), QString::fromStdString(OtherCardNumber));
                continue;
            }
            activation << request.method;
            QVERIFY2(!request.body.contains(OtherCardNumber.c_str()) && !request.body.contains(OtherOib.c_str()),
                     request.body.constData());
        }
        QCOMPARE(activation, methods);
        QVERIFY(!holder.seen.contains("pin"));
        const Vcard::CardImage left = replacement->Snapshot();
        QCOMPARE(int(left.appletStatus), 3);
        for (const auto& [reference, pin] : left.pins)
            QVERIFY2(pin.remainingTries == pin.maxTries, QByteArray::number(reference).constData());
        QCOMPARE(scene.bench.LabelText("lCardStatusIconText"), QString("Not Activated"));
        QVERIFY(scene.Sound(3, InitialPin));
    }

    // Other wordings and card families, PIN lengths, and the holder's choices
    // at the end.
    void activations_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<QString>("method");      // the service's delivery: "sms", "email" or another word
        QTest::addColumn<QString>("initialPin");  // on the card and with the service
        QTest::addColumn<bool>("confirm");        // OK in the PIN dialog
        QTest::addColumn<int>("boxAnswer"); // the button pressed in the success box
        QTest::addColumn<QString>("infoText");
        QTest::addColumn<QStringList>("methods");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<int>("status");

        const QString sms = "Your card has been configured for SMS activation";
        const QString eid = "<p>The card has been successfully activated!</p><p>Please activate <b>Quillon</b> service. "
                            "In case of issues with activation please try reinserting the card into reader.</p><a href='"
            + MobileIdentityPage + "'>" + MobileIdentityPage + "</a>";
        const QString reinsert = "<p>The card has been successfully activated! Please reinsert the card into reader.</p>";
        const QStringList all = {"check_card", "start_card", "exec_card2", "finish_card"};

        QTest::newRow("e-mail, second generation")
            << 2 << "email" << "234567" << true << int(QMessageBox::Ok) << "Your card has been configured for E-Mail activation"
            << all << QStringList{reinsert} << 4;
        QTest::newRow("another delivery word keeps the SMS wording")
            << 1 << "SMS" << "234567" << true << int(QMessageBox::Cancel) << sms << all << QStringList{eid} << 4;
        QTest::newRow("eight-digit initial PIN")
            << 1 << "sms" << "23456789" << true << int(QMessageBox::Cancel) << sms << all << QStringList{eid} << 4;
        QTest::newRow("PIN dialog cancelled")
            << 1 << "sms" << "234567" << false << int(QMessageBox::Ok) << sms
            << QStringList{"check_card", "start_card", "exec_card2"} << QStringList{} << 3;
    }

    void activations()
    {
        QFETCH(int, generation);
        QFETCH(QString, method);
        QFETCH(QString, initialPin);
        QFETCH(bool, confirm);
        QFETCH(int, boxAnswer);
        QFETCH(QString, infoText);
        QFETCH(QStringList, methods);
        QFETCH(QStringList, boxes);
        QFETCH(int, status);

        Vcard::CardImage image = ActivationImage(generation == 2 ? Gen2() : Gen1());
        const std::string initial = initialPin.toStdString();
        image.pins.at(0x02).value.assign(initial.begin(), initial.end());
        Scene scene(image, generation == 2 ? DovEidGen2Atr : DovEidAtr);
        IssuerCard card = ServiceCard(method.toStdString(), "holder@example.test");
        card.initialPin = initialPin.toStdString();
        scene.service.AddCard(card);
        QVERIFY(scene.Open());
        OpenedUrls urls;
        Holder holder(scene.service);
        holder.confirmPins = confirm;
        scene.bench.boxes.AnswerWith(QMessageBox::StandardButton(boxAnswer));
        QVERIFY(scene.Activate());

        QCOMPARE(scene.Methods(), methods);
        QCOMPARE(holder.infoTexts.value(0), infoText);
        QCOMPARE(holder.infoTexts.value(1), QString("Activation code will be sent to holder@example.test"));
        QCOMPARE(holder.pinDialogInitial, initialPin);
        QCOMPARE(scene.BoxTexts(), boxes);
        QVERIFY(urls.urls.isEmpty());
        QVERIFY(scene.Sound(status, status == 4 ? NewPin.toStdString() : initialPin.toStdString()));
    }

    // Without the service, or for a card it does not know, the PIN dialog
    // runs offline: the holder types the initial PIN; the finished
    // activation is reported without a transaction.
    void offlineActivation_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("methods");
        const QString reinsert = "<p>The card has been successfully activated! Please reinsert the card into reader.</p>";
        QTest::newRow("card unknown to the service")
            << "unknown" << QStringList{reinsert} << QStringList{"check_card", "finish_card"};
        QTest::newRow("service answers HTTP 500")
            << "500" << QStringList{ErrorText("Card check request failed.", FallbackHint), reinsert}
            << QStringList{"check_card", "finish_card"};
    }

    void offlineActivation()
    {
        QFETCH(QString, failure);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, methods);

        Scene scene(ActivationImage(Gen2()), KestronaGen2Atr);
        if (failure == "unknown")
            scene.service.AddCard(IssuerCard{CardNumber, "99999999999", InitialPin});
        else
            scene.service.Script("check_card", IssuerAnswer::Raw("{}", 500));
        QVERIFY(scene.Open());
        Holder holder(scene.service);
        holder.typedInitialPin = QString::fromStdString(InitialPin);
        QSignalSpy finished(scene.bench.window.get(), &Holmbrook::TaskFinished);

        QVERIFY(scene.Activate());

        // One task from the check to the end of the offline activation: the
        // window stays busy under the PIN dialog and the end comes once.
        QVERIFY(holder.windowBusyAtPin);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(scene.BoxTexts(), boxes);
        QVERIFY(holder.pinDialogInitial.isEmpty());
        QVERIFY(holder.pinDialogInitialEditable);
        QCOMPARE(scene.Methods(), methods);
        QCOMPARE(scene.Body("finish_card"), QJsonObject({{"act_trans", ""}}));
        QVERIFY(scene.Sound(4, NewPin.toStdString()));
    }

    // Every way the online road fails: the message (none for the holder's
    // own choices), whether the offline PIN dialog follows (the holder
    // cancels it here), what the service saw, and a card left as it was.
    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QStringList>("methods");

        const QStringList checked = {"check_card"};
        const QStringList started = {"check_card", "start_card"};
        const QStringList executed = {"check_card", "start_card", "exec_card2"};
        const QString checkFailed = ErrorText("Card check request failed.", FallbackHint);

        QTest::newRow("no card") << "no card" << QStringList{ErrorText("Unable to check card.")} << false
                                 << QStringList{};
        QTest::newRow("check_card: service down") << "down" << QStringList{checkFailed} << true << QStringList{};
        QTest::newRow("check_card: HTTP 500") << "check 500" << QStringList{checkFailed} << true << checked;
        // (on a connection closed without an answer the network library sends
        // the request once more)
        QTest::newRow("check_card: connection closed")
            << "check close" << QStringList{checkFailed} << true << QStringList{"check_card", "check_card"};
        QTest::newRow("check_card: silent past the time-out") << "check silent" << QStringList{checkFailed} << true
                                                              << checked;
        QTest::newRow("check_card: server from an unknown CA") << "unknown CA" << QStringList{checkFailed} << true
                                                               << QStringList{};
        QTest::newRow("check_card: server certificate for another host")
            << "other host" << QStringList{checkFailed} << true << QStringList{};
        QTest::newRow("check_card: base address not https") << "http" << QStringList{checkFailed} << true
                                                             << QStringList{};
        QTest::newRow("check_card: result false") << "check false" << QStringList{} << true << checked;
        QTest::newRow("check_card: no checkCardResponse") << "check empty" << QStringList{} << true << checked;
        QTest::newRow("check_card: result the text true") << "check text" << QStringList{} << true << checked;
        QTest::newRow("check_card: malformed answer") << "check malformed" << QStringList{} << true << checked;
        QTest::newRow("info dialog closed") << "info closed" << QStringList{} << false << checked;
        QTest::newRow("start_card: HTTP 500")
            << "start 500" << QStringList{ErrorText("Card activation start request failed.")} << false << started;
        QTest::newRow("start_card: connection closed")
            << "start close" << QStringList{ErrorText("Card activation start request failed.")} << false
            << QStringList{"check_card", "start_card", "start_card"};
        QTest::newRow("start_card: result false")
            << "start false" << QStringList{ErrorText("Unable to send activation code.")} << false << started;
        QTest::newRow("code dialog closed") << "code closed" << QStringList{} << false << started;
        QTest::newRow("card removed while the code is typed") << "removed" << QStringList{} << false << started;
        QTest::newRow("exec_card2: HTTP 500")
            << "exec 500" << QStringList{ErrorText("Card validation request failed.")} << false << executed;
        QTest::newRow("exec_card2: wrong code")
            << "wrong code" << QStringList{ErrorText("Invalid activation code.")} << false << executed;
        QTest::newRow("exec_card2: malformed answer")
            << "exec malformed" << QStringList{ErrorText("Invalid activation code.")} << false << executed;
        QTest::newRow("exec_card2: value shorter than a block")
            << "exec short" << QStringList{ErrorText("Unable to validate card.")} << false << executed;
        QTest::newRow("exec_card2: value of two blocks")
            << "exec long" << QStringList{ErrorText("Unable to validate card.")} << false << executed;
        QTest::newRow("exec_card2: value under another key")
            << "exec other key" << QStringList{ErrorText("Unable to validate card.")} << false << executed;
        QTest::newRow("exec_card2: value not Base64")
            << "exec not base64" << QStringList{ErrorText("Unable to validate card.")} << false << executed;
    }

    void failures()
    {
        QFETCH(QString, failure);
        QFETCH(QStringList, boxes);
        QFETCH(bool, offline);
        QFETCH(QStringList, methods);

        Scene scene(ActivationImage(Gen1()), DovEidAtr,
                    failure == "other host" ? std::vector<std::string>{"issuer.kestrona.example"}
                                            : std::vector<std::string>{"localhost"});
        auto& service = scene.service;
        const auto execAnswer = [&service](const QString& encrypted) {
            service.Script("exec_card2", IssuerAnswer::Json({{"execCardResponse",
                                                              QJsonObject{{"result", true}, {"encryptedValue", encrypted}}}}));
        };
        const QString tooShort = QString::fromLatin1(QByteArray("12345678").toBase64());
        if (failure == "check 500")
            service.Script("check_card", IssuerAnswer::Raw("{}", 500));
        else if (failure == "check close")
            service.Script("check_card", IssuerAnswer{IssuerAnswer::Kind::CloseAtOnce, 0, {}});
        else if (failure == "check silent")
            service.Script("check_card", IssuerAnswer{IssuerAnswer::Kind::Silent, 0, {}});
        else if (failure == "check false")
            service.Script("check_card", IssuerAnswer::Json({{"checkCardResponse", QJsonObject{{"result", false}}}}));
        else if (failure == "check empty")
            service.Script("check_card", IssuerAnswer::Json({{"result", true}}));
        else if (failure == "check text")
            service.Script("check_card", IssuerAnswer::Json({{"checkCardResponse",
                                                              QJsonObject{{"result", "true"}, {"act_trans", "x"}}}}));
        else if (failure == "check malformed")
            service.Script("check_card", IssuerAnswer::Raw("{\"checkCardResponse\": {\"result\": true"));
        else if (failure == "start 500")
            service.Script("start_card", IssuerAnswer::Raw("{}", 500));
        else if (failure == "start close")
            service.Script("start_card", IssuerAnswer{IssuerAnswer::Kind::CloseAtOnce, 0, {}});
        else if (failure == "start false")
            service.Script("start_card", IssuerAnswer::Json({{"startCardResponse", QJsonObject{{"result", false}}}}));
        else if (failure == "exec 500")
            service.Script("exec_card2", IssuerAnswer::Raw("{}", 500));
        else if (failure == "exec malformed")
            service.Script("exec_card2", IssuerAnswer::Raw("{\"execCardResponse\": {\"result\": true,"));
        else if (failure == "exec short")
            execAnswer(tooShort);
        else if (failure == "exec long")
            execAnswer(QString::fromLatin1(QByteArray(32, 'A').toBase64()));
        else if (failure == "exec other key") {
            // A code of its own, not a random one: under a random key one
            // block in some hundred decrypts with sound padding.
            service.SetNextCode("123456");
            execAnswer(Dov::Ziruvorozo::StandIns::IssuerActivationService::EncryptInitialPin(Oib, CardNumber, "000000",
                                                                                             InitialPin));
        } else if (failure == "exec not base64")
            execAnswer("*not Base64*");

        QString base;
        std::string ca;
        if (failure == "unknown CA")
            ca = Dov::Ziruvorozo::StandIns::MakeServiceIdentity("Other", {"localhost"}).caPem;
        if (failure == "http")
            base = service.BaseAddress().replace("https://", "http://");
        // Long enough a time-out that the silent service has read check_card
        // many times over on a loaded machine before the window gives up.
        QVERIFY(scene.Open(base, ca, failure == "check silent" ? 5000 : 0));
        if (failure == "down")
            service.Stop();
        if (failure == "no card") {
            FakePcsc::RemoveCard(ReaderA);
            QVERIFY(QTest::qWaitFor([&] { return !scene.bench.Entry(ReaderA)->isChecked(); }, HangMs));
        }

        OpenedUrls urls;
        Holder holder(service);
        holder.sendCode = failure != "info closed";
        holder.continueWithCode = failure != "code closed";
        holder.confirmPins = false;
        if (failure == "wrong code")
            holder.code = "000000";
        if (failure == "removed")
            holder.whileCodeShown = [](QWidget* dialog) {
                // The window closes its dialogs when it sees the card go.
                FakePcsc::RemoveCard(ReaderA);
                if (!QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, HangMs))
                    qWarning("the code dialog stayed open");
            };
        QVERIFY(scene.Activate());

        QCOMPARE(scene.BoxTexts(), boxes);
        for (const QString& title : scene.BoxTitles())
            QCOMPARE(title, QString("Error"));
        QCOMPARE(holder.seen.contains("pin"), offline);
        if (offline) {
            QVERIFY(holder.pinDialogInitial.isEmpty());
            QVERIFY(holder.pinDialogInitialEditable);
        }
        // A request the window gave up on is recorded when the stand-in has
        // read it, on its own thread.
        if (failure == "check silent")
            QVERIFY(QTest::qWaitFor([&] { return scene.Methods().size() == methods.size(); }, HangMs));
        QCOMPARE(scene.Methods(), methods);
        QVERIFY(scene.Sound(3, InitialPin));

        // Nothing is left behind: the next activation starts with check_card.
        if (failure == "info closed" || failure == "start false" || failure == "wrong code") {
            holder.Stop();
            service.Unscript("start_card");
            Holder again(service);
            scene.bench.boxes.AnswerWith(QMessageBox::Cancel);
            QVERIFY(scene.Activate());
            QCOMPARE(scene.Methods(), QStringList({"check_card", "start_card", "exec_card2", "finish_card"}));
            QCOMPARE(scene.Body("start_card").value("act_trans").toString(), QString("act-2"));
            QVERIFY(scene.Sound(4, NewPin.toStdString()));
        }
    }

    // Each card load reports the card's status to the service when the
    // applet is at "Not Activated", "Activated" or "Locked".
    void statusReport_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reported"); // "" for no report
        QTest::newRow("not installed") << 0 << "";
        QTest::newRow("not configured") << 1 << "";
        QTest::newRow("not personalized") << 2 << "";
        QTest::newRow("not activated") << 3 << "notActivated";
        QTest::newRow("activated") << 4 << "activated";
        QTest::newRow("locked") << 5 << "locked";
    }

    void statusReport()
    {
        QFETCH(int, status);
        QFETCH(QString, reported);

        Scene scene(ActivationImage(Gen1(), std::uint8_t(status)));
        QVERIFY(scene.Open());
        const auto reports = scene.service.Requests("finish_card");
        if (reported.isEmpty()) {
            QCOMPARE(reports.size(), std::size_t(0));
            return;
        }
        QCOMPARE(reports.size(), std::size_t(1));
        QCOMPARE(reports.front().json, QJsonObject({{"card_type", "DovEidCard"},
                                                    {"card_serial", QString::fromStdString(CardNumber)},
                                                    {"pin", QString::fromStdString(Oib)},
                                                    {"pin_country", "HRV"},
                                                    {"card_status", reported},
                                                    {"platform", "macos"},
                                                    {"version", "3.9.12"},
                                                    {"machine_id", scene.bench.window->MachineId()}}));
    }
};

QTEST_MAIN(WindowActivationTest)
#include "WindowActivationTest.moc"
