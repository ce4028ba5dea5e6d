// The card view shaped around the inserted card: emptying the view, the view
// profile of each card family, and the status panel with the card commands
// that the applet status allows.
#include "manager/GuiPost.h"
#include "manager/Holmbrook.h"
#include "manager/ViewProfiles.h"
#include "manager/operations/PinOf.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QSpinBox>


using Dov::Ziruvorozo::Terminal::Action;
using Dov::Ziruvorozo::Terminal::AppletState;
using Dov::Ziruvorozo::Terminal::CardFamily;
using Dov::Ziruvorozo::Terminal::DescribeFamily;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::FileCardInfo;
using Dov::Ziruvorozo::Terminal::FilePicture;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace Manager = Dov::Ziruvorozo::Manager;

namespace {

// The status panel of each applet state, in the states' order.
struct StatusLook {
    const char* text;
    const char* icon;
};

const StatusLook StatusLooks[] = {
    {QT_TRANSLATE_NOOP("Holmbrook", "Not Installed"), ":/Holmbrook/Images/Nok_16.png"},
    {QT_TRANSLATE_NOOP("Holmbrook", "Not Configured"), ":/Holmbrook/Images/Nok_16.png"},
    {QT_TRANSLATE_NOOP("Holmbrook", "Not Personalized"), ":/Holmbrook/Images/Nok_16.png"},
    {QT_TRANSLATE_NOOP("Holmbrook", "Not Activated"), ":/Holmbrook/Images/Nok_16.png"},
    {QT_TRANSLATE_NOOP("Holmbrook", "Activated"), ":/Holmbrook/Images/Ok_16.png"},
    {QT_TRANSLATE_NOOP("Holmbrook", "Locked"), ":/Holmbrook/Images/Lock_16.png"},
};

} // namespace

void Holmbrook::ClearLayout(bool clearBasicCardData)
{
    if (clearBasicCardData) {
        for (QLabel* label : ui.frameMain->findChildren<QLabel*>()) {
            // Emptying a label's text drops its picture too; the pictures of
            // the form (the profile image, the certificate state icons) stay.
            if (label->objectName().contains(QLatin1String("Title")) || !label->pixmap().isNull())
                continue;
            label->setText(QString());
        }
        ui.lCardStatusIcon->clear();
    }
    for (QDateEdit* edit : ui.tabRoot->findChildren<QDateEdit*>()) {
        edit->setSpecialValueText(QStringLiteral(" "));
        edit->setDate(edit->minimumDate());
    }
    for (QLineEdit* edit : ui.tabRoot->findChildren<QLineEdit*>())
        edit->setText(QString());
    ui.lPicture->setPixmap(QPixmap(QStringLiteral(":/Holmbrook/Images/Delete_32.png")));
    for (QGroupBox* group : ui.tabRoot->findChildren<QGroupBox*>())
        group->hide();
}

void Holmbrook::SetProfile(QString profile)
{
    const CardStateLock state(*this);
    const auto card = state->currentCard;
    const bool recognised = card && card->GetFamily().family != CardFamily::None;
    ui.lProfileName->setText(recognised ? QString() : tr("Unknown Card"));
    for (QWidget* page : {ui.tabUserData, ui.tabCertificates, ui.tabPins})
        page->setWindowOpacity(recognised ? 1.0 : 0.0);

    ui.lProfileImage->hide();
    ui.framePicture->hide();
    // Labels and separator lines are frames too.
    for (QFrame* frame : ui.frameUserData->findChildren<QFrame*>())
        frame->hide();
    for (QLineEdit* edit : ui.frameUserData->findChildren<QLineEdit*>())
        edit->hide();
    for (QDateEdit* edit : ui.frameUserData->findChildren<QDateEdit*>())
        edit->hide();
    for (QPushButton* button : ui.frameCertificates->findChildren<QPushButton*>())
        button->setEnabled(false);
    for (QPushButton* button : {ui.bAuthCertDelete, ui.bSignCertDelete, ui.bAddCertDelete})
        button->hide();
    for (QAction* action : {ui.actionActivateCard, ui.actionChangePin, ui.actionChangeIdentPin,
                            ui.actionUnlockIdentPin, ui.actionChangeSignPin, ui.actionUnlockSignPin,
                            ui.actionChangeAdminPin, ui.actionChangePuk})
        action->setVisible(false);

    ui.gbAuthCert->setTitle(tr("Authentication Certificate"));
    ui.gbSignCert->setTitle(tr("Signature Certificate"));
    ui.gbAddCert->setTitle(tr("Additional Certificate"));
    ui.gbAuthPin->setTitle(tr("User PIN"));
    ui.lReferenceNumberTitle->setText(tr("Reference Number"));

    // The profile parameter names the card's type; its family's row says
    // how the view shows it.
    const ViewProfile* chosen = ViewProfileOf(DescribeFamily(profile.toStdString()).family,
                                              card && card->GetGeneration() == 2);
    if (chosen == nullptr)
        return;
    if (chosen->everyField) {
        for (QFrame* frame : ui.frameUserData->findChildren<QFrame*>())
            frame->show();
        for (QLineEdit* edit : ui.frameUserData->findChildren<QLineEdit*>())
            edit->show();
        for (QDateEdit* edit : ui.frameUserData->findChildren<QDateEdit*>())
            edit->show();
        return;
    }

    ui.lProfileName->setText(chosen->label == nullptr ? QString::fromStdString(card->GetDisplayName())
                                                      : tr(chosen->label));
    const std::pair<QLabel*, QLineEdit*> pairs[] = {
        {ui.lFirstNameTitle, ui.leFirstName},   {ui.lLastNameTitle, ui.leLastName},
        {ui.lBirthDateTitle, ui.leBirthDate},   {ui.lGenderTitle, ui.leGender},
        {ui.lOibTitle, ui.leOib},               {ui.lResidenceTitle, ui.leResidence},
        {ui.lNationalityTitle, ui.leNationality}, {ui.lReferenceNumberTitle, ui.leReferenceNumber},
        {ui.lAdditionalTitle, ui.leAdditional},
    };
    for (const ViewProfile::Field field : chosen->fields) {
        pairs[field].first->show();
        pairs[field].second->show();
    }
    ui.line->setVisible(chosen->showLine);
    ui.lProfileImage->setVisible(chosen->showProfileImage);
    // A picture the card may or may not hold shows only when it does.
    const bool showPicture = chosen->picture == ViewProfile::Picture::WhenTheCardHasOne
        ? card->Execute<Action::Unknown, FilePicture>("")
        : chosen->picture == ViewProfile::Picture::Shown;
    ui.framePicture->setVisible(showPicture);
    if (chosen->authCertTitle != nullptr)
        ui.gbAuthCert->setTitle(tr(chosen->authCertTitle));
    if (chosen->signCertTitle != nullptr)
        ui.gbSignCert->setTitle(tr(chosen->signCertTitle));
    if (chosen->referenceTitle != nullptr)
        ui.lReferenceNumberTitle->setText(tr(chosen->referenceTitle));
    if (chosen->commands == ViewProfile::Commands::HolderPins) {
        for (QAction* action : {ui.actionActivateCard, ui.actionChangeIdentPin, ui.actionUnlockIdentPin,
                                ui.actionChangeSignPin, ui.actionUnlockSignPin, ui.actionChangePuk})
            action->setVisible(true);
    } else if (chosen->commands == ViewProfile::Commands::UserPin) {
        ui.actionActivateCard->setVisible(true);
        ui.actionChangePin->setVisible(true);
    }
    if (chosen->additionalImport)
        state->addCertImportEnabled = true;
}

bool Holmbrook::CheckCardActions(const CardPtr& card, AppletState shownState)
{
    if (!card)
        return false;
    std::shared_ptr<FileCardInfo> info;
    try {
        info = card->Get<FileCardInfo>("");
    } catch (const TerminalException& e) {
        // A card without a readable card-information record (a blank chip)
        // has no card number to ask for actions with.
        if (e.code == ErrorCode::CardRemoved)
            throw;
        Log->Append(LogLevel::Info, std::string("No card number for the card actions. ") + e.what());
        return false;
    }
    if (!info)
        return false;
    return RunCardActions(card, shownState, QString::fromStdString(card->GetTypeName()),
                          QString::fromStdString(info->GetCardNumber()));
}

// A refresh under `mutex` reads and writes the window's state and posts each
// widget change as it makes it. A deferred one works on the copy of the state
// it was given and keeps every change, of the state and of the widgets, for
// ShowDeferredStatus; what it reads of the card it reads at once.
class Holmbrook::StatusView {
public:
    explicit StatusView(CardState& window) : state(window) {}
    explicit StatusView(DeferredStatus& deferred) : state(deferred.state), changes(&deferred.changes) {}

    const CardState& State() const { return state; }

    void SetAppletStatus(AppletState status)
    {
        state.appletStatus = status;
        if (changes != nullptr)
            changes->push_back([status](CardState& window) { window.appletStatus = status; });
    }

    void SetEnabled(QObject* target, bool enabled)
    {
        Show([target, enabled] { GuiPost::SetEnabled(target, enabled); });
    }
    void SetText(QObject* target, const QString& text)
    {
        Show([target, text] { GuiPost::SetText(target, text); });
    }
    void SetValue(QObject* target, int value)
    {
        Show([target, value] { GuiPost::SetValue(target, value); });
    }
    void SetPixmap(QLabel* target, const QString& resource)
    {
        Show([target, resource] { GuiPost::SetPixmap(target, resource); });
    }

private:
    void Show(std::function<void()> change)
    {
        if (changes == nullptr)
            change();
        else
            changes->push_back([change = std::move(change)](CardState&) { change(); });
    }

    CardState& state;
    std::vector<std::function<void(CardState&)>>* changes = nullptr;
};

void Holmbrook::RefreshStatus(CardPtr card, bool checkCard)
{
    if (!card)
        return;
    const CardStateLock state(*this);
    // A card a reader event has replaced meanwhile would show its state on
    // the view of another.
    if (state->currentCard != card)
        return;
    StatusView view(*state);
    ShowStatus(card, checkCard, true, view);
}

void Holmbrook::RefreshStatusDeferred(const CardPtr& card, DeferredStatus& deferred)
{
    if (!card)
        return;
    StatusView view(deferred);
    ShowStatus(card, true, true, view);
}

void Holmbrook::ShowDeferredStatus(const CardPtr& card, const DeferredStatus& deferred)
{
    const CardStateLock state(*this);
    // All or nothing: the window took another card while the refresh ran.
    if (state->currentCard != card)
        return;
    for (const auto& change : deferred.changes)
        change(*state);
}

void Holmbrook::ShowStatus(const CardPtr& card, bool checkCard, bool checkCardActions, StatusView& view)
{
    for (QAction* action : CardActions())
        view.SetEnabled(action, false);
    const AppletState previous = view.State().appletStatus;
    // The state this refresh read; the card actions go by it and by `card`,
    // never by the window's current card, which the GUI thread may replace
    // meanwhile.
    const AppletState shown = checkCard ? card->GetAppletState() : previous;
    if (checkCard)
        view.SetAppletStatus(shown);
    const bool loaded = view.State().isDataLoaded;
    if (checkCardActions && ((!loaded && previous != AppletState::NotInstalled) || (loaded && shown != previous))) {
        // Executed actions changed the card: its status is read again first.
        // That reading asks the service for nothing: the actions one check
        // leaves wait for the next check, not for a chain of them.
        if (CheckCardActions(card, shown))
            ShowStatus(card, true, false, view);
    }
    const CardState& state = view.State();
    const AppletState now = state.appletStatus;
    view.SetEnabled(ui.actionInitializeCard, true);
    // The card gives its state as a byte: one beyond the known states is no
    // state to show.
    if (now > AppletState::Locked)
        throw TerminalException(ErrorCode::InternalError, "");

    const StatusLook& look = StatusLooks[static_cast<int>(now)];
    view.SetText(ui.lCardStatusIconText, tr(look.text));
    view.SetPixmap(ui.lCardStatusIcon, QString::fromLatin1(look.icon));
    switch (now) {
    case AppletState::NotInstalled:
    case AppletState::Installed:
    case AppletState::Configured:
        view.SetEnabled(ui.actionImportData, true);
        break;
    case AppletState::Personalised:
        if (state.hasIdentificationPin || state.hasSignaturePin || state.hasPuk)
            view.SetEnabled(ui.actionActivateCard, true);
        view.SetEnabled(card->GetGeneration() == 2 ? ui.actionUnlockCard : ui.actionLockCard, true);
        break;
    case AppletState::Activated: {
        const auto triesLeft = [&card](const char* reference) {
            return int(Manager::PinOf(*card, reference)->GetRemTries());
        };
        if (state.hasIdentificationPin) {
            const int tries = triesLeft("02");
            view.SetValue(ui.sbAuthPinRemTries, tries);
            if (tries > 0) {
                view.SetEnabled(ui.actionChangePin, true);
                view.SetEnabled(ui.actionChangeIdentPin, true);
            } else if (state.hasPuk) {
                view.SetEnabled(ui.actionUnlockIdentPin, true);
            }
        }
        if (state.hasSignaturePin) {
            const int tries = triesLeft("01");
            view.SetValue(ui.sbSignPinRemTries, tries);
            if (tries > 0)
                view.SetEnabled(ui.actionChangeSignPin, true);
            else if (state.hasPuk)
                view.SetEnabled(ui.actionUnlockSignPin, true);
        }
        if (state.hasPuk) {
            const int tries = triesLeft("05");
            view.SetValue(ui.sbPukRemTries, tries);
            if (tries > 0)
                view.SetEnabled(ui.actionChangePuk, true);
        }
        view.SetEnabled(ui.actionLockCard, true);
        view.SetEnabled(ui.actionChangeAdminPin, true);
        break;
    }
    case AppletState::Locked:
        view.SetEnabled(ui.actionUnlockCard, true);
        break;
    }
}
