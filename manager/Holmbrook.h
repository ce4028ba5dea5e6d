#pragma once

#include "ui_Holmbrook.h"

#include "manager/CardActTransDetails.h"
#include "manager/IssuerService.h"

#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/ProductVersion.h"
#include "Terminal/WinSCard/CardContext.h"

#include <QDate>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMetaType>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {
class Card;
class Log;
} // namespace Dov::Ziruvorozo::Terminal

namespace ZARUraRiruzod {
class cardActionRequest;
} // namespace ZARUraRiruzod

class QActionGroup;
class QBusyIndicator;
class QInfoBox;
class QInitDialog;
class QNetworkReply;
class QPersoDialog;
class QPrinter;
class QTranslator;

Q_DECLARE_METATYPE(std::shared_ptr<Dov::Ziruvorozo::Terminal::Card>)

class QPinDialog;

// The card manager's main window and the owner of its run-time state: the
// monitored reader context, the card of the selected reader, the Reader
// menu, the busy indicator and the information box, the long-lived dialogs
// and the language.
//
// Reader and card events of the card library arrive on its refresh thread
// and are only re-posted here as queued calls of OnReaderInserted,
// OnReaderRemoved, OnCardInserted and OnCardRemoved. Card operations report
// their start and end through TaskStarting and TaskFinished, which make the
// window busy and show the outcome; background tasks change widgets only by
// posting calls to them. The slots are called by name and their names and
// parameters are an interface; none lets an exception out to Qt, except
// OpenSecureChannel and RefreshStatus, which are steps of card operations
// called directly and report failures to their caller.
//
// Every card object is read cache first, then from the card (Card::Get's
// default reading).
//
// Lock order: `mutex` (taken through CardStateLock by the reader and card
// handlers, by the tasks for their card work and by every use of the card
// state), then the card library's locks; the refresh thread never takes
// `mutex`. Code inside a card session that `mutex` does not cover (the lock
// task's) therefore never takes it: see CardState.
class Holmbrook : public QMainWindow {
    Q_OBJECT

public:
    using CardPtr = std::shared_ptr<Dov::Ziruvorozo::Terminal::Card>;

    // The program's logger "Holmbrook"; the first logger request of the
    // process, so the card library's logging is set up before main.
    static Dov::Ziruvorozo::Terminal::Log* Log;

    explicit Holmbrook(QWidget* parent = nullptr);
    // Waits for the window's background tasks, which use the window.
    ~Holmbrook() override;

    const QString& Language() const { return language; }
    const QString& MachineId() const { return machineId; }

    // Makes the printer a PIN letter goes to, on the thread that prints it;
    // null when there is none. Unset, letters go to the system's default
    // printer without a dialog; tests print them to PDF files.
    using LetterPrinterFactory = std::function<std::unique_ptr<QPrinter>()>;
    void SetLetterPrinterFactory(LetterPrinterFactory factory) { letterPrinter = std::move(factory); }

signals:
    void TaskStarting(QString message);
    void TaskFinished(bool hasError, QString errorMessage, QString additionalInfo);

private slots:
    // Reader and card events (HolmbrookReaders.cpp).
    void OnCardInserted(QString readerName);
    void OnCardRemoved(QString readerName);
    void OnReaderInserted(QString readerName);
    void OnReaderRemoved(QString readerName);
    void OnReaderSelected(bool isSelected);
    void SelectReader();

    // Busy state, hints, message boxes, tasks (Holmbrook.cpp).
    void SetBusy(bool isBusy, QString busyMessage = QString());
    void SetInfo(bool isInfo, QString infoMessage = QString());
    void ShowError(QString errorMessage);
    void OnTaskStarting(QString message);
    void OnTaskFinished(bool hasError, QString errorMessage, QString additionalInfo);

    // Card access for callers by name (HolmbrookCardAccess.cpp); the
    // window's own card work holds the card in sessions of the operations
    // layer. OpenSecureChannel begins the card's transaction and opens the
    // reading channel (Manager::OpenReadingChannel: the first of types 4, 3
    // and 2 that the card accepts, or none on a chip not configured yet); a
    // failure ends the transaction again and passes on (-13 unchanged, -1
    // "Unable to open secure channel." when no type opened).
    // CloseSecureChannel closes the channel and ends the transaction, never
    // failing.
    void OpenSecureChannel(CardPtr card);
    void CloseSecureChannel(CardPtr card);

    // Card view profiles and status panel (HolmbrookProfile.cpp). RefreshStatus
    // may run on a task thread: it changes widgets only by posting. It takes
    // `mutex`, so a caller in a card session takes it first (lock order); a
    // card that is not the current one is not refreshed.
    void RefreshStatus(CardPtr card, bool checkCard = true);
    void SetBold(QAction* action, bool isBold);
    void ClearLayout(bool clearBasicCardData);
    void PopulateToolbar();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void SetLanguage(QString language);
    void SetProfile(QString profile);
    // Card data load (HolmbrookLoad.cpp): prepares the view and starts the task.
    void LoadData(QString readerName);
    void LoadPin(QString id, QString descriptor);
    void GetAppInfo();

    // The operations of the card commands, the certificate panel, card
    // initialisation, pending card actions and the issuer's web service, each
    // group in its own file (HolmbrookPins, HolmbrookPerso, HolmbrookCertificates,
    // HolmbrookInit, HolmbrookCardActions, HolmbrookActivation, HolmbrookWebService).
    bool LoadCertificate(QString id, QString descriptor, bool importEnabled);
    void PreviewCertificate(QString id, QString descriptor);
    void InitializeCard();
    void ImportData();
    void PersonalizeCard();
    void SendCheckVersionRequest();
    void CheckVersionReply(QNetworkReply* reply);
    void StartActivationProcess();
    void CheckCardReply(QNetworkReply* reply);
    void StartCardReply(QNetworkReply* reply);
    void ExecCardReply(QNetworkReply* reply);
    void ActivateCard(bool standalone = true, std::string initialPin = std::string());
    void SendFinishCardRequest(bool transaction = false);
    void ChangePin(QString id);
    void UnlockPin(QString id, QString pukId);
    void LockCard();
    void UnlockCard();
    bool ExecuteCardActions(QString cardName, QString cardNumber);
    void ShowInformation(QString message);
    void ImportCertificate(QString id, QString descriptor);
    void DeleteCertificate(QString id, QString descriptor);
    void ReloadCertificates();

    // View conversions and the confirmation box (Holmbrook.cpp).
    QPixmap ToQPixmap(const Dov::Ziruvorozo::Terminal::bytes& data);
    bool Confirm(QString title, QString content);
    QDate ToQDate(const std::string& data);
    std::string FromQDate(const QString& value);

private:
    // The window's card state: the card of the selected reader and what the
    // view shows of it. One rule for all of it, on every thread: each read
    // and each write holds `mutex`, and a CardStateLock, which holds it, is
    // the only way to it. The GUI thread's handlers and the tasks that change
    // the card (load, initialisation, personalisation) therefore see one
    // card and its state at a time.
    //
    // A status refresh shows its card only while that card is the current
    // one: a refresh of a card the window no longer shows (a task's, after a
    // reader event replaced the card) changes nothing the window shows. The
    // lock task refreshes inside its card session, where it may not take
    // `mutex` (lock order): it starts from a copy of the state taken before
    // the session and hands its changes to the window after it
    // (DeferredStatus).
    struct CardState {
        CardPtr currentCard;
        // The applet state the status panel shows, as the card last gave it;
        // kept from one card to the next.
        Dov::Ziruvorozo::Terminal::AppletState appletStatus = Dov::Ziruvorozo::Terminal::AppletState::NotInstalled;
        // The PIN presence flags of PINs "02", "01" and "05", set by the load.
        bool hasIdentificationPin = false;
        bool hasSignaturePin = false;
        bool hasPuk = false;
        // The additional certificate may be imported (the card's view profile).
        bool addCertImportEnabled = false;
        // The load has read the whole card.
        bool isDataLoaded = false;
    };

    // `mutex` held, and the card state open, for the guard's life.
    class CardStateLock {
    public:
        explicit CardStateLock(Holmbrook& window) : lock(window.mutex), state(window.cardState.state) {}
        CardStateLock(const CardStateLock&) = delete;
        CardStateLock& operator=(const CardStateLock&) = delete;

        CardState* operator->() const { return &state; }
        CardState& operator*() const { return state; }

    private:
        std::lock_guard<std::recursive_mutex> lock;
        CardState& state;
    };

    // The card state, out of reach but through a CardStateLock.
    class GuardedCardState {
        friend class CardStateLock;
        CardState state;
    };

    // A status refresh made where `mutex` may not be taken: the state it
    // started from and wrote, and its changes to the window's state and
    // widgets, in the order it made them.
    struct DeferredStatus {
        CardState state;
        std::vector<std::function<void(CardState&)>> changes;
    };
    // Where a status refresh reads and writes the state and sends its widget
    // changes: at once, or into a DeferredStatus (HolmbrookProfile.cpp).
    class StatusView;

    // One fill of the view: from construction to destruction the identity
    // fields' handlers ignore text changes. A card data load keeps its scope
    // until the last widget change its task posted has been applied.
    class LoadingScope {
    public:
        explicit LoadingScope(Holmbrook& window) : count(window.loadingScopes) { ++count; }
        ~LoadingScope() { --count; }
        LoadingScope(const LoadingScope&) = delete;
        LoadingScope& operator=(const LoadingScope&) = delete;

    private:
        std::atomic<int>& count;
    };
    bool IsLoading() const { return loadingScopes > 0; }

    void HandleMachineId();
    // Connects the identity line edits to the current card's identity record.
    void ConnectIdentityFields();
    // "Unable to open secure channel." in the window's language: the failure
    // text of the reading channel (Manager::ReadingSession), which log lines
    // and the card actions' message carry.
    static std::string NoChannelText();
    // The PIN commands (HolmbrookPins.cpp): `exec` runs the PIN dialog in its
    // mode on the current card; an accepted dialog refreshes the status
    // panel. The busy state ends on every path.
    void RunPinDialog(const std::function<void(QPinDialog&, const CardPtr&)>& exec);
    // The certificate tasks (HolmbrookCertificates.cpp): `change` writes a
    // slot of the current card (taken under `mutex`, which the card work
    // does not hold); then the card view is reloaded. The error text of the
    // exception being handled, for the import or the removal.
    void ChangeCertificateSlot(const std::function<void(Dov::Ziruvorozo::Terminal::Card&)>& change);
    static QString CertificateFailure(const QString& headline, bool import);
    // Resets the current card and takes the reader's card as the current one
    // (HolmbrookCardAccess.cpp).
    CardPtr ResetCurrentCard(const std::string& readerName);
    // The current card; -13 "Card has been removed." when there is none. The
    // caller holds a CardStateLock where the card must stay the same for its
    // work.
    CardPtr CurrentCardOrThrow();
    // The load task (HolmbrookLoad.cpp), run on Qt's global thread pool:
    // the read phase under `mutex` and in the card's transaction, and the
    // picture.
    void RunLoad(std::shared_ptr<LoadingScope> scope);
    void ReadCard(const CardPtr& card, const CardStateLock& state);
    void ShowPicture(const CardPtr& card);
    // Runs `task` on Qt's global thread pool; the destructor waits for it.
    void StartTask(std::function<void()> task);
    // Card initialisation (HolmbrookInit.cpp): the task, run on Qt's global
    // thread pool under `mutex`; the error text of a failure.
    void RunInitialization(const QString& appletDirectory);
    QString InitializationFailedMessage() const;
    // The pending card-action check of RefreshStatus: the actions of `card`,
    // the card the refresh holds, by its card number, with `shownState` the
    // state the refresh shows; true when an action changed the card. Reads
    // nothing that the GUI thread replaces on a card change: the lock's task
    // runs it without `mutex`.
    bool CheckCardActions(const CardPtr& card, Dov::Ziruvorozo::Terminal::AppletState shownState);
    // The card actions on `card` (-13 "Card has been removed." when null),
    // `shownState` the applet state the view shows; the ExecuteCardActions
    // slot runs them on the current card.
    bool RunCardActions(const CardPtr& card, Dov::Ziruvorozo::Terminal::AppletState shownState,
                        const QString& cardName, const QString& cardNumber);
    // RefreshStatus on `view` (HolmbrookProfile.cpp); without
    // `checkCardActions` the service is not asked.
    void ShowStatus(const CardPtr& card, bool checkCard, bool checkCardActions, StatusView& view);
    // The lock task's status refresh of `card`, inside the card session of
    // the lock, into `deferred`; ShowDeferredStatus shows it once the session
    // has ended.
    void RefreshStatusDeferred(const CardPtr& card, DeferredStatus& deferred);
    void ShowDeferredStatus(const CardPtr& card, const DeferredStatus& deferred);
    // Every dialog below the window receives close().
    void CloseDialogs();
    // Every action of the Card menu but the separators.
    QList<QAction*> CardActions() const;
    // The issuer's web service (HolmbrookWebService.cpp): posts `body` to
    // `method` through an access manager of its own, whose reply reaches
    // `replySlot`, or is released unread when there is none.
    void PostToIssuer(const QString& method, const QJsonObject& body,
                      void (Holmbrook::*replySlot)(QNetworkReply*) = nullptr);
    // Online activation (HolmbrookActivation.cpp): the identification of
    // the card to the service (type name, card number, OIB, nationality),
    // read cache first; and the end of an activation that failed: the
    // details forgotten and the headline shown with `hint` (by default
    // "Please try again.").
    QJsonObject CardMembers(Dov::Ziruvorozo::Terminal::Card& card);
    void FailActivation(const QString& headline, bool resetDetails = true, QString hint = QString());

    // The PIN letter of an unlock (HolmbrookPinLetter.cpp), printed at once
    // without a dialog; false when it did not reach a printer. The PIN is
    // neither logged nor kept.
    bool PrintUnlockForm(const ZARUraRiruzod::cardActionRequest& request, const std::string& actionId,
                         const std::string& pin);
    std::unique_ptr<QPrinter> DefaultLetterPrinter() const;

    Ui_HolmbrookClass ui;
    Dov::Ziruvorozo::Terminal::WinSCard::CardContext cardContext;
    QHash<QString, QAction*> readerActions;
    QActionGroup* readerGroup = nullptr;
    QBusyIndicator* busyIndicator = nullptr;
    QInfoBox* infoBox = nullptr;
    QPersoDialog* persoDialog = nullptr;
    QInitDialog* initDialog = nullptr;
    // While any LoadingScope lives, the view is being filled: the identity
    // fields take their text changes for the view's, not for the holder's
    // edits. Counted, as a reload may start while another fill still runs;
    // written by tasks and read on the GUI thread, hence atomic.
    std::atomic<int> loadingScopes{0};
    QTranslator* translator = nullptr;
    // Tasks started and not yet finished, as the GUI thread has seen them.
    int runningTasks = 0;
    // The window's lock: recursive, as the reader and card handlers call each
    // other holding it. Taken only through CardStateLock.
    std::recursive_mutex mutex;
    GuardedCardState cardState;
    QString language = QStringLiteral("en");
    // Where the issuer's web service is and how it proves itself.
    IssuerService issuer;
    QString machineId;
    QString platform = QStringLiteral("macos");
    std::string version = Dov::Ziruvorozo::Terminal::ProductVersion;
    QString productCode = QStringLiteral("kestronaMiddleware");
    CardActTransDetails cardActTransDetails;
    // The background tasks started by the window, waited for on destruction.
    QList<QFuture<void>> tasks;
    LetterPrinterFactory letterPrinter;
};
