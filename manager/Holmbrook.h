#pragma once

#include "ui_Holmbrook.h"

#include "manager/CardActTransDetails.h"
#include "manager/IssuerService.h"
#include "manager/operations/CardReading.h"

#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/ProductVersion.h"
#include "Terminal/WinSCard/CardContext.h"

#include <QDate>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QMetaType>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
// One rule for the card work, on every thread: the GUI thread alone owns
// what the window shows and the window's card state (CardState: the current
// card, its applet status, the PIN flags, "data loaded"), and it never waits
// for a card. A task works only with the card: it is given a ViewTicket (the
// card and the number of the view it was started for) and a copy of the
// state, reads what the window needs into values (a CardStatus, the texts,
// panels and picture of the load) and hands each value to the GUI thread
// with ShowFor, which shows it only while the window still shows that view.
// Each selection of a card, each load and the end of a card's view take a new
// view number, so what a task read of a card the window no longer shows, or
// for a load another one has replaced, changes nothing on the screen.
//
// Commands take their ticket when chosen, before any box or dialog asks the
// user about them, and act on that card alone: once answered, a command
// whose card the window no longer shows (pulled out, another reader chosen)
// touches no card and ends as it ends for a removed card. What the task of
// such a command hands over shows on any view of its card, so a reload taken
// while the task let go of the card (between the steps of an
// initialisation) does not hide the state the task left. The online
// activation keeps the card it checked until its end in the same way.
//
// Reader and card events of the card library arrive on its refresh thread
// and are only re-posted here as queued calls of OnReaderInserted,
// OnReaderRemoved, OnCardInserted and OnCardRemoved. Card operations report
// their start and end through TaskStarting and TaskFinished, which make the
// window busy and show the outcome. The slots are called by name and their
// names and parameters are an interface; none lets an exception out to Qt,
// except OpenSecureChannel and RefreshStatus, which are steps of card
// operations called directly and report failures to their caller. The PIN
// and activation dialogs do their card work on the GUI thread, as a modal
// step the user waits for; no task of the window runs then.
//
// Every card object is read cache first, then from the card (Card::Get's
// default reading).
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
    // What the tasks handed over with ShowFor.
    void ShowHandedOver();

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

    // Card view profiles and status panel (HolmbrookProfile.cpp), on the GUI
    // thread. RefreshStatus reads the status of `card` inside the caller's
    // card session and shows it; a card the window does not show is not
    // refreshed.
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
    void GetAppInfo();

    // The operations of the card commands, the certificate panel, card
    // initialisation, pending card actions and the issuer's web service, each
    // group in its own file (HolmbrookPins, HolmbrookPerso, HolmbrookCertificates,
    // HolmbrookInit, HolmbrookCardActions, HolmbrookActivation, HolmbrookWebService).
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
    using AppletState = Dov::Ziruvorozo::Terminal::AppletState;

    // The window's card state: the card of the selected reader and what the
    // view shows of it. The GUI thread's alone; a task works on a copy.
    struct CardState {
        CardPtr currentCard;
        // The view the window shows: each selection of a card, each load and
        // the end of a card's view take the next number.
        std::uint64_t view = 0;
        // The applet state the status panel shows, as the card last gave it;
        // kept from one card to the next.
        AppletState appletStatus = AppletState::NotInstalled;
        // The PIN presence flags of PINs "02", "01" and "05", set by the load.
        bool hasIdentificationPin = false;
        bool hasSignaturePin = false;
        bool hasPuk = false;
        // The additional certificate may be imported (the card's view profile).
        bool addCertImportEnabled = false;
        // The load has read the whole card.
        bool isDataLoaded = false;
        // How the issuer's web service knows the loaded card (CardMembers).
        QJsonObject members;
    };

    // What a task is given: the card it works on and the view it was started
    // for (see the class comment). A command's ticket shows what its task
    // hands over on any view of its card instead.
    struct ViewTicket {
        CardPtr card;
        std::uint64_t view = 0;
        bool anyViewOfCard = false;
    };

    // A status refresh's reading of a card: its applet state and, for an
    // activated card, the tries left of the PINs the load found. The PIN
    // flags are those the reading went by.
    struct CardStatus {
        AppletState state = AppletState::NotInstalled;
        bool hasIdentificationPin = false;
        bool hasSignaturePin = false;
        bool hasPuk = false;
        int identificationTries = 0;
        int signatureTries = 0;
        int pukTries = 0;
        bool secondGeneration = false;
    };

    // One fill of the view on the GUI thread: the identity fields' handlers
    // take the text changes it makes for the view's, not for the holder's
    // edits.
    class FillingScope {
    public:
        explicit FillingScope(Holmbrook& window) : count(window.fillingView) { ++count; }
        ~FillingScope() { --count; }
        FillingScope(const FillingScope&) = delete;
        FillingScope& operator=(const FillingScope&) = delete;

    private:
        int& count;
    };

    // The ticket of the view shown now; a view of `card` with a new number
    // (the shown card's view ends for a null one).
    ViewTicket Ticket() const { return {cardState.currentCard, cardState.view}; }
    void NewView(CardPtr card);
    // The window shows `card` (a null card is never shown).
    bool Shows(const CardPtr& card) const { return card && card == cardState.currentCard; }
    // The ticket of a command asked for the card of `asked`, once the user
    // has answered its questions: that card's view while the window still
    // shows the card, else no card at all.
    ViewTicket Answered(const ViewTicket& asked) const;
    // Runs `show` on the GUI thread while the window shows the ticket's view;
    // from any thread. The values travel in a queue of the window's own
    // (HandOver), not inside the posted call: its mutex orders the task's
    // writes before the GUI thread's reads for every checker, where Qt hands
    // a posted call over under locks that a thread sanitizer does not see.
    // The mutex is held only to move values in and out.
    void ShowFor(const ViewTicket& ticket, std::function<void()> show);
    struct HandOver {
        std::uint64_t view;
        // Set for a command's ticket: shown while the window shows this card.
        CardPtr card;
        std::function<void()> show;
    };
    // Asks the window to load the ticket's card again, once the task that
    // changed the card has handed over what it had to show.
    void ReloadFor(const ViewTicket& ticket);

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
    // slot of the ticket's card on a task; then the card view is reloaded.
    // The error text of the exception being handled, for the import or the
    // removal.
    void ChangeCertificateSlot(const ViewTicket& ticket,
                               const std::function<void(Dov::Ziruvorozo::Terminal::Card&)>& change);
    static QString CertificateFailure(const QString& headline, bool import);
    // Resets the ticket's card and makes the reader's card anew the
    // ticket's, which the window then shows in its place
    // (HolmbrookCardAccess.cpp); on a task.
    void ResetCard(ViewTicket& ticket);
    // The current card; -13 "Card has been removed." when there is none.
    CardPtr CurrentCardOrThrow() const;
    // The load task (HolmbrookLoad.cpp), run on Qt's global thread pool with
    // the state LoadData prepared: the read in the card's transaction, each
    // part handed to the view as it is read.
    void RunLoad(const ViewTicket& ticket, CardState state);
    void ReadCard(const ViewTicket& ticket, CardState& state);
    // The parts of the load as the GUI thread shows them. The PIN flags are
    // those of the panels present, in the load's order ("01", "02", "03",
    // "05"), for the task's copy of the state and for the window's.
    static void TakePinFlags(CardState& state, const std::vector<Dov::Ziruvorozo::Manager::PinPanel>& pins);
    void ShowPins(const std::vector<Dov::Ziruvorozo::Manager::PinPanel>& pins);
    bool ShowCertificate(const QString& descriptor, const Dov::Ziruvorozo::Manager::CertificateSlot& slot,
                         bool importEnabled);
    void ShowPicture(const std::optional<Dov::Ziruvorozo::Terminal::bytes>& picture);
    // Runs `task` on Qt's global thread pool; the destructor waits for it.
    void StartTask(std::function<void()> task);
    // Card initialisation (HolmbrookInit.cpp): the task, run on Qt's global
    // thread pool; the error text of a failure.
    void RunInitialization(ViewTicket ticket, const QString& appletDirectory);
    QString InitializationFailedMessage() const;
    // Status refresh (HolmbrookProfile.cpp). ReadStatus reads `card`'s
    // status on the caller's thread, touching no widget and no window state:
    // `state` is the caller's copy, whose applet status and "data loaded"
    // decide the card-action check, and which takes the status read. Without
    // `checkCard` the status held is kept; without `checkCardActions` the
    // service is not asked. ShowStatus shows a reading on the GUI thread.
    // RefreshStatusFor reads on a task and hands the reading to the ticket's
    // view, where a reading that failed leaves every card command disabled.
    // A state beyond the known ones is shown as none and then raises -1
    // (ThrowIfUnknown).
    CardStatus ReadStatus(const CardPtr& card, CardState& state, bool checkCard = true,
                          bool checkCardActions = true);
    void ShowStatus(const CardStatus& status);
    CardStatus RefreshStatusFor(const ViewTicket& ticket, const CardPtr& card, CardState& state);
    static void ThrowIfUnknown(const CardStatus& status);
    // The pending card-action check of a status refresh: the actions of
    // `card` by its card number, with `shownState` the state the refresh
    // shows; true when an action changed the card. Runs on the refresh's
    // thread.
    bool CheckCardActions(const CardPtr& card, AppletState shownState);
    // The card actions on `card` (-13 "Card has been removed." when null),
    // `shownState` the applet state the view shows; the ExecuteCardActions
    // slot runs them on the current card.
    bool RunCardActions(const CardPtr& card, AppletState shownState, const QString& cardName,
                        const QString& cardNumber);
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
    static QJsonObject CardMembers(const std::string& typeName,
                                   const Dov::Ziruvorozo::Manager::CardInfoTexts& info,
                                   const Dov::Ziruvorozo::Manager::IdentityTexts& identity);
    static QJsonObject CardMembers(Dov::Ziruvorozo::Terminal::Card& card);
    // The card the activation checked, while the window still shows it; -13
    // "Card has been removed." otherwise.
    CardPtr ActivationCard() const;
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
    // While a FillingScope lives, the view is being filled (GUI thread).
    int fillingView = 0;
    QTranslator* translator = nullptr;
    // Tasks started and not yet finished, as the GUI thread has seen them.
    int runningTasks = 0;
    CardState cardState;
    std::mutex handOverMutex;
    std::vector<HandOver> handedOver;
    QString language = QStringLiteral("en");
    // Where the issuer's web service is and how it proves itself.
    IssuerService issuer;
    QString machineId;
    QString platform = QStringLiteral("macos");
    std::string version = Dov::Ziruvorozo::Terminal::ProductVersion;
    QString productCode = QStringLiteral("kestronaMiddleware");
    CardActTransDetails cardActTransDetails;
    // The card of the activation under way; not kept alive for it.
    std::weak_ptr<Dov::Ziruvorozo::Terminal::Card> activationCard;
    // The background tasks started by the window, waited for on destruction.
    QList<QFuture<void>> tasks;
    LetterPrinterFactory letterPrinter;
};
