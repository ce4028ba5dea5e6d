// The card view shaped around the inserted card: emptying the view, the view
// profile of each card family, and the status panel with the card commands
// that the applet status allows.
#include "manager/Holmbrook.h"
#include "manager/ViewProfiles.h"
#include "manager/operations/PinOf.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QSpinBox>


using Dov::Ziruvorozo::Terminal::AppletState;
using Dov::Ziruvorozo::Terminal::CardFamily;
using Dov::Ziruvorozo::Terminal::DescribeFamily;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::FileCardInfo;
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
    const FillingScope filling(*this);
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
    const auto& card = cardState.currentCard;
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
    // A picture the card may or may not hold shows once the load has asked
    // the card whether it does.
    ui.framePicture->setVisible(chosen->picture == ViewProfile::Picture::Shown);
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
        cardState.addCertImportEnabled = true;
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

void Holmbrook::RefreshStatus(CardPtr card, bool checkCard)
{
    // A card the window does not show would show its state on the view of
    // another.
    if (!card || card != cardState.currentCard)
        return;
    CardState state = cardState;
    const CardStatus status = ReadStatus(card, state, checkCard);
    ShowStatus(status);
    ThrowIfUnknown(status);
}

Holmbrook::CardStatus Holmbrook::RefreshStatusFor(const ViewTicket& ticket, const CardPtr& card, CardState& state)
{
    CardStatus status;
    try {
        status = ReadStatus(card, state);
    } catch (...) {
        // The state the card is in is not known: no command is offered.
        ShowFor(ticket, [this] {
            for (QAction* action : CardActions())
                action->setEnabled(false);
        });
        throw;
    }
    ShowFor(ticket, [this, status] { ShowStatus(status); });
    ThrowIfUnknown(status);
    return status;
}

void Holmbrook::ThrowIfUnknown(const CardStatus& status)
{
    if (status.state > AppletState::Locked)
        throw TerminalException(ErrorCode::InternalError, "");
}

Holmbrook::CardStatus Holmbrook::ReadStatus(const CardPtr& card, CardState& state, bool checkCard,
                                            bool checkCardActions)
{
    const AppletState previous = state.appletStatus;
    if (checkCard)
        state.appletStatus = card->GetAppletState();
    // The card actions go by the state this refresh read and by `card`, never
    // by the card the window shows meanwhile.
    const AppletState shown = state.appletStatus;
    const bool loaded = state.isDataLoaded;
    if (checkCardActions && ((!loaded && previous != AppletState::NotInstalled) || (loaded && shown != previous))) {
        // Executed actions changed the card: its status is read again first.
        // That reading asks the service for nothing: the actions one check
        // leaves wait for the next check, not for a chain of them.
        if (CheckCardActions(card, shown))
            return ReadStatus(card, state, true, false);
    }

    CardStatus status;
    status.state = state.appletStatus;
    status.hasIdentificationPin = state.hasIdentificationPin;
    status.hasSignaturePin = state.hasSignaturePin;
    status.hasPuk = state.hasPuk;
    status.secondGeneration = card->GetGeneration() == 2;
    if (status.state == AppletState::Activated) {
        const auto triesLeft = [&card](const char* reference) {
            return int(Manager::PinOf(*card, reference)->GetRemTries());
        };
        if (status.hasIdentificationPin)
            status.identificationTries = triesLeft("02");
        if (status.hasSignaturePin)
            status.signatureTries = triesLeft("01");
        if (status.hasPuk)
            status.pukTries = triesLeft("05");
    }
    return status;
}

void Holmbrook::ShowStatus(const CardStatus& status)
{
    for (QAction* action : CardActions())
        action->setEnabled(false);
    cardState.appletStatus = status.state;
    ui.actionInitializeCard->setEnabled(true);
    // The card gives its state as a byte: one beyond the known states is no
    // state to show (the reading's caller fails).
    if (status.state > AppletState::Locked)
        return;

    const StatusLook& look = StatusLooks[static_cast<int>(status.state)];
    ui.lCardStatusIconText->setText(tr(look.text));
    ui.lCardStatusIcon->setPixmap(QPixmap(QString::fromLatin1(look.icon)));
    switch (status.state) {
    case AppletState::NotInstalled:
    case AppletState::Installed:
    case AppletState::Configured:
        ui.actionImportData->setEnabled(true);
        break;
    case AppletState::Personalised:
        if (status.hasIdentificationPin || status.hasSignaturePin || status.hasPuk)
            ui.actionActivateCard->setEnabled(true);
        (status.secondGeneration ? ui.actionUnlockCard : ui.actionLockCard)->setEnabled(true);
        break;
    case AppletState::Activated:
        if (status.hasIdentificationPin) {
            ui.sbAuthPinRemTries->setValue(status.identificationTries);
            if (status.identificationTries > 0) {
                ui.actionChangePin->setEnabled(true);
                ui.actionChangeIdentPin->setEnabled(true);
            } else if (status.hasPuk) {
                ui.actionUnlockIdentPin->setEnabled(true);
            }
        }
        if (status.hasSignaturePin) {
            ui.sbSignPinRemTries->setValue(status.signatureTries);
            if (status.signatureTries > 0)
                ui.actionChangeSignPin->setEnabled(true);
            else if (status.hasPuk)
                ui.actionUnlockSignPin->setEnabled(true);
        }
        if (status.hasPuk) {
            ui.sbPukRemTries->setValue(status.pukTries);
            if (status.pukTries > 0)
                ui.actionChangePuk->setEnabled(true);
        }
        ui.actionLockCard->setEnabled(true);
        ui.actionChangeAdminPin->setEnabled(true);
        break;
    case AppletState::Locked:
        ui.actionUnlockCard->setEnabled(true);
        break;
    }
}
