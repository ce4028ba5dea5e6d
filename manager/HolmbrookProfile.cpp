// The card view shaped around the inserted card: emptying the view, the view
// profile of each card family, and the status panel with the card commands
// that the applet status allows.
#include "manager/GuiPost.h"
#include "manager/Holmbrook.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QSpinBox>

#include <vector>

using Dov::Ziruvorozo::Terminal::Action;
using Dov::Ziruvorozo::Terminal::AppletStatus;
using Dov::Ziruvorozo::Terminal::Card;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::FileCardInfo;
using Dov::Ziruvorozo::Terminal::FilePicture;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::Pin;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace {

// The status panel of each applet status.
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

enum Field { FirstName, LastName, BirthDate, Gender, Oib, Residence, Nationality, ReferenceNumber, Additional };

enum CommandSet { NoCommands, SetA, SetB };

// One row of the view profiles.
struct ViewProfile {
    const char* typeName; // nullptr: the second-generation row
    const char* label;    // nullptr: the card's display label; "" leaves the label empty
    std::vector<Field> fields;
    bool showLine;
    bool showPicture;
    bool showProfileImage;
    const char* authCertTitle;
    const char* signCertTitle;
    const char* referenceTitle;
    CommandSet commands;
};

const char* const IdentificationCertificate = QT_TRANSLATE_NOOP("Holmbrook", "Identification Certificate");

const ViewProfile ViewProfiles[] = {
    {nullptr, nullptr, {FirstName, LastName, BirthDate, Gender, Oib, Nationality}, true, false, false,
     IdentificationCertificate, nullptr, nullptr, SetA},
    {"DovEidCard", QT_TRANSLATE_NOOP("Holmbrook", "DOV eID Card"),
     {FirstName, LastName, BirthDate, Gender, Oib, Residence, Nationality}, true, true, false,
     IdentificationCertificate, nullptr, nullptr, SetA},
    {"TavCorporateCard", QT_TRANSLATE_NOOP("Holmbrook", "eTAV Card"),
     {FirstName, LastName, BirthDate, Gender, Oib, Nationality, ReferenceNumber, Additional}, true, true, false,
     IdentificationCertificate, nullptr, QT_TRANSLATE_NOOP("Holmbrook", "Member Number"), SetA},
    // The picture frame of this row depends on the card's picture file.
    {"SorCorporateCard", QT_TRANSLATE_NOOP("Holmbrook", "Kestrona Card"),
     {FirstName, LastName, BirthDate, Gender, Oib, Nationality, Additional}, true, false, false,
     IdentificationCertificate, nullptr, nullptr, SetA},
    {"PelCorporateCard", QT_TRANSLATE_NOOP("Holmbrook", "PEL Corporate Card"), {FirstName, LastName, Oib}, true,
     false, true, nullptr, QT_TRANSLATE_NOOP("Holmbrook", "Encryption Certificate"), nullptr, SetB},
    {"DovEidHealthCard", QT_TRANSLATE_NOOP("Holmbrook", "DOV eID Health Card"),
     {FirstName, LastName, Oib, ReferenceNumber}, true, false, false, nullptr, nullptr,
     QT_TRANSLATE_NOOP("Holmbrook", "MBO"), SetB},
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
    const auto card = currentCard;
    const bool hasTypeName = card && !card->GetTypeName().empty();
    ui.lProfileName->setText(hasTypeName ? QString() : tr("Unknown Card"));
    for (QWidget* page : {ui.tabUserData, ui.tabCertificates, ui.tabPins})
        page->setWindowOpacity(hasTypeName ? 1.0 : 0.0);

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

    if (profile == QLatin1String("DovEidBaseCard") && !(card && card->GetGeneration() == 2)) {
        for (QFrame* frame : ui.frameUserData->findChildren<QFrame*>())
            frame->show();
        for (QLineEdit* edit : ui.frameUserData->findChildren<QLineEdit*>())
            edit->show();
        for (QDateEdit* edit : ui.frameUserData->findChildren<QDateEdit*>())
            edit->show();
        return;
    }

    const ViewProfile* chosen = nullptr;
    for (const ViewProfile& row : ViewProfiles) {
        const bool secondGeneration = card && card->GetGeneration() == 2;
        if (secondGeneration ? row.typeName == nullptr
                             : row.typeName != nullptr && profile == QLatin1String(row.typeName)) {
            chosen = &row;
            break;
        }
    }
    if (chosen == nullptr)
        return;

    ui.lProfileName->setText(chosen->label == nullptr ? QString::fromStdString(card->GetDisplayName())
                                                      : tr(chosen->label));
    const std::pair<QLabel*, QLineEdit*> pairs[] = {
        {ui.lFirstNameTitle, ui.leFirstName},   {ui.lLastNameTitle, ui.leLastName},
        {ui.lBirthDateTitle, ui.leBirthDate},   {ui.lGenderTitle, ui.leGender},
        {ui.lOibTitle, ui.leOib},               {ui.lResidenceTitle, ui.leResidence},
        {ui.lNationalityTitle, ui.leNationality}, {ui.lReferenceNumberTitle, ui.leReferenceNumber},
        {ui.lAdditionalTitle, ui.leAdditional},
    };
    for (const Field field : chosen->fields) {
        pairs[field].first->show();
        pairs[field].second->show();
    }
    ui.line->setVisible(chosen->showLine);
    ui.lProfileImage->setVisible(chosen->showProfileImage);
    bool showPicture = chosen->showPicture;
    if (chosen->typeName != nullptr && profile == QLatin1String("SorCorporateCard"))
        showPicture = card->Execute<Action::Unknown, FilePicture>("");
    ui.framePicture->setVisible(showPicture);
    if (chosen->authCertTitle != nullptr)
        ui.gbAuthCert->setTitle(tr(chosen->authCertTitle));
    if (chosen->signCertTitle != nullptr)
        ui.gbSignCert->setTitle(tr(chosen->signCertTitle));
    if (chosen->referenceTitle != nullptr)
        ui.lReferenceNumberTitle->setText(tr(chosen->referenceTitle));
    if (chosen->commands == SetA) {
        for (QAction* action : {ui.actionActivateCard, ui.actionChangeIdentPin, ui.actionUnlockIdentPin,
                                ui.actionChangeSignPin, ui.actionUnlockSignPin, ui.actionChangePuk})
            action->setVisible(true);
    } else if (chosen->commands == SetB) {
        ui.actionActivateCard->setVisible(true);
        ui.actionChangePin->setVisible(true);
    }
    if (chosen->typeName != nullptr && profile == QLatin1String("DovEidHealthCard"))
        addCertImportEnabled = true;
}

bool Holmbrook::CheckCardActions()
{
    const auto current = currentCard;
    if (!current)
        return false;
    std::shared_ptr<FileCardInfo> info;
    try {
        info = current->Get<FileCardInfo>("");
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
    return ExecuteCardActions(QString::fromStdString(current->GetTypeName()),
                              QString::fromStdString(info->GetCardNumber()));
}

void Holmbrook::RefreshStatus(CardPtr card, bool checkCard)
{
    ShowStatus(std::move(card), checkCard, true);
}

void Holmbrook::ShowStatus(CardPtr card, bool checkCard, bool checkCardActions)
{
    if (!card)
        return;
    for (QAction* action : CardActions())
        GuiPost::SetEnabled(action, false);
    const int previous = appletStatus;
    if (checkCard) {
        const auto status = card->Get<AppletStatus>("");
        if (!status)
            throw TerminalException(ErrorCode::InvalidState, "Applet status not found.");
        appletStatus = Dov::Ziruvorozo::Terminal::GetAppletStatus(*status->GetCommandHandler());
    }
    if (checkCardActions && ((!isDataLoaded && previous != 0) || (isDataLoaded && appletStatus != previous))) {
        // Executed actions changed the card: its status is read again first.
        // That reading asks the service for nothing: the actions one check
        // leaves wait for the next check, not for a chain of them.
        if (CheckCardActions())
            ShowStatus(currentCard, true, false);
    }
    const int now = appletStatus;
    GuiPost::SetEnabled(ui.actionInitializeCard, true);
    if (now < 0 || now > 5)
        throw TerminalException(ErrorCode::InternalError, "");

    GuiPost::SetText(ui.lCardStatusIconText, tr(StatusLooks[now].text));
    GuiPost::SetPixmap(ui.lCardStatusIcon, QString::fromLatin1(StatusLooks[now].icon));
    switch (now) {
    case 0:
    case 1:
    case 2:
        GuiPost::SetEnabled(ui.actionImportData, true);
        break;
    case 3:
        if (hasIdentificationPin || hasSignaturePin || hasPuk)
            GuiPost::SetEnabled(ui.actionActivateCard, true);
        GuiPost::SetEnabled(card->GetGeneration() == 2 ? ui.actionUnlockCard : ui.actionLockCard, true);
        break;
    case 4: {
        const auto triesLeft = [&card](const char* reference) {
            const auto pin = card->Get<Pin>(reference);
            if (!pin)
                throw TerminalException(ErrorCode::InvalidState, "PIN object not found.");
            return int(pin->GetRemTries());
        };
        if (hasIdentificationPin) {
            const int tries = triesLeft("02");
            GuiPost::SetValue(ui.sbAuthPinRemTries, tries);
            if (tries > 0) {
                GuiPost::SetEnabled(ui.actionChangePin, true);
                GuiPost::SetEnabled(ui.actionChangeIdentPin, true);
            } else if (hasPuk) {
                GuiPost::SetEnabled(ui.actionUnlockIdentPin, true);
            }
        }
        if (hasSignaturePin) {
            const int tries = triesLeft("01");
            GuiPost::SetValue(ui.sbSignPinRemTries, tries);
            if (tries > 0)
                GuiPost::SetEnabled(ui.actionChangeSignPin, true);
            else if (hasPuk)
                GuiPost::SetEnabled(ui.actionUnlockSignPin, true);
        }
        if (hasPuk) {
            const int tries = triesLeft("05");
            GuiPost::SetValue(ui.sbPukRemTries, tries);
            if (tries > 0)
                GuiPost::SetEnabled(ui.actionChangePuk, true);
        }
        GuiPost::SetEnabled(ui.actionLockCard, true);
        GuiPost::SetEnabled(ui.actionChangeAdminPin, true);
        break;
    }
    case 5:
        GuiPost::SetEnabled(ui.actionUnlockCard, true);
        break;
    default:
        break;
    }
}
