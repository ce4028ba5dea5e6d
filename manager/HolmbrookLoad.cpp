// The card data load: LoadData prepares the view on the GUI thread, and a
// task on Qt's global thread pool reads the card and posts every widget
// change to the GUI thread.
#include "manager/GuiPost.h"
#include "manager/Holmbrook.h"
#include "manager/ViewConversions.h"
#include "manager/operations/ReadingSession.h"

#include "Terminal/Card/AppletVersion.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/VersionText.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/NumberFormat.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QImage>
#include <QLocale>

using Dov::Ziruvorozo::Terminal::AppletState;
using Dov::Ziruvorozo::Terminal::AppletVersion;
using Dov::Ziruvorozo::Terminal::ToString;
using Dov::Ziruvorozo::Terminal::Card;
using Dov::Ziruvorozo::Terminal::Encoding;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::File;
using Dov::Ziruvorozo::Terminal::FileCardInfo;
using Dov::Ziruvorozo::Terminal::FileIdentity;
using Dov::Ziruvorozo::Terminal::FilePicture;
using Dov::Ziruvorozo::Terminal::KeyRole;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace Manager = Dov::Ziruvorozo::Manager;

namespace {

// How the load ended, for its one TaskFinished.
enum class Outcome { Done, Quiet, Failed };

} // namespace

void Holmbrook::LoadData(QString readerName)
{
    auto scope = std::make_shared<LoadingScope>(*this);
    {
        // The flags are cleared and the profile chosen for one card.
        const CardStateLock state(*this);
        ClearLayout(true);
        state->isDataLoaded = false;
        state->hasIdentificationPin = false;
        state->hasSignaturePin = false;
        state->hasPuk = false;
        state->addCertImportEnabled = false;
        ui.lReaderName->setText(readerName);
        SetProfile(state->currentCard ? Utf8(state->currentCard->GetTypeName()) : QString());
    }
    // Announced here, before the task is queued: the window is busy from now
    // until the task's end, with no moment between in which it takes commands.
    emit TaskStarting(tr("Loading Data..."));
    StartTask([this, scope = std::move(scope)]() mutable { RunLoad(std::move(scope)); });
}

void Holmbrook::RunLoad(std::shared_ptr<LoadingScope> scope)
{
    Outcome outcome = Outcome::Done;
    try {
        // The card stays the current one for the whole read; a reader that
        // went before the task started leaves none.
        const CardStateLock state(*this);
        const CardPtr card = CurrentCardOrThrow();

        GuiPost::SetText(ui.lCardAtr, Utf8(card->GetATR()));
        for (QAction* action : {ui.actionInitializeCard, ui.actionImportData, ui.actionPersonalizeCard,
                                ui.actionLockCard, ui.actionUnlockCard})
            GuiPost::SetVisible(action, true);

        // The transaction with the channel inside: both end on every path,
        // the channel first.
        const Manager::ReadingSession session(*card, NoChannelText());
        ReadCard(card, state);
    } catch (const TerminalException& e) {
        outcome = e.code == ErrorCode::CardRemoved ? Outcome::Quiet : Outcome::Failed;
        if (outcome == Outcome::Failed)
            Log->Append(LogLevel::Error, std::string("Card data not loaded. ") + e.what());
    } catch (const std::exception& e) {
        outcome = Outcome::Failed;
        Log->Append(LogLevel::Error, std::string("Card data not loaded. ") + e.what());
    } catch (...) {
        outcome = Outcome::Failed;
    }
    // Ended on the GUI thread after the posted field changes, so that the
    // identity handlers take none of them for an edit.
    GuiPost::Run(this, [scope = std::move(scope)]() mutable { scope.reset(); });
    if (outcome == Outcome::Failed)
        emit TaskFinished(true, tr("Error loading data.") + QStringLiteral(" ") + tr("Please reinsert the card into reader."),
                          QString());
    else
        emit TaskFinished(false, QString(), QString());
}

void Holmbrook::ReadCard(const CardPtr& card, const CardStateLock& state)
{
    RefreshStatus(card, true);
    QMetaObject::invokeMethod(this, "PopulateToolbar", Qt::QueuedConnection);
    if (state->appletStatus == AppletState::NotInstalled)
        return;

    LoadPin(QStringLiteral("01"), QStringLiteral("SignPin"));
    GuiPost::SetChecked(ui.cbSignPinEnabled, state->hasSignaturePin);
    LoadPin(QStringLiteral("02"), QStringLiteral("AuthPin"));
    GuiPost::SetChecked(ui.cbAuthPinEnabled, state->hasIdentificationPin);
    LoadPin(QStringLiteral("03"), QStringLiteral("AdminPin"));
    LoadPin(QStringLiteral("05"), QStringLiteral("Puk"));
    GuiPost::SetChecked(ui.cbPukEnabled, state->hasPuk);

    const auto serial = card->Get<File>("D003");
    if (!serial)
        throw TerminalException(ErrorCode::InvalidState, "Serial number not found.");
    GuiPost::SetText(ui.lCardSerialNumber, Utf8(ToString(serial->GetData(), Encoding::Hex)).toUpper());
    const auto version = card->Get<AppletVersion>("");
    if (!version)
        throw TerminalException(ErrorCode::InvalidState, "Applet version not found.");
    GuiPost::SetText(ui.lCardVersion, Utf8(ToString(version->GetValue())));
    GuiPost::SetText(ui.lCardUUID, card->GetCardUuid().empty() ? tr("N/A") : Utf8(card->GetCardUuid()).toUpper());
    if (state->appletStatus == AppletState::Installed)
        return;

    // An empty card text shows N/A; a date that does not parse shows nothing.
    const auto orNa = [this](const std::string& value) { return value.empty() ? tr("N/A") : Utf8(value); };
    const auto dateText = [this](const std::string& value) {
        return ToQDate(value).toString(QLocale::system().dateFormat(QLocale::ShortFormat));
    };
    const auto info = card->Get<FileCardInfo>("");
    if (!info)
        throw TerminalException(ErrorCode::InvalidState, "Card information not found.");
    GuiPost::SetText(ui.lCardNumber, orNa(info->GetCardNumber()));
    GuiPost::SetText(ui.lIssueDate, info->GetIssueDate().empty() ? tr("N/A") : dateText(info->GetIssueDate()));
    GuiPost::SetText(ui.lExpirationDate,
                     info->GetExpirationDate().empty() ? tr("N/A") : dateText(info->GetExpirationDate()));
    GuiPost::SetText(ui.lIssuer, orNa(info->GetIssuer()));
    GuiPost::SetText(ui.lIssuingState, orNa(info->GetIssuingState()));

    const auto identity = card->Get<FileIdentity>("");
    if (!identity)
        throw TerminalException(ErrorCode::InvalidState, "Identity not found.");
    GuiPost::SetText(ui.leFirstName, Utf8(identity->GetFirstName()));
    GuiPost::SetText(ui.leLastName, Utf8(identity->GetLastName()));
    GuiPost::SetText(ui.leBirthDate, dateText(identity->GetBirthDate()));
    GuiPost::SetText(ui.leGender, Utf8(identity->GetGender()));
    GuiPost::SetText(ui.leBirthPlace, Utf8(identity->GetBirthPlace()));
    GuiPost::SetText(ui.leOib, Utf8(identity->GetOib()));
    GuiPost::SetText(ui.leResidence, Utf8(identity->GetResidence()));
    if (!identity->GetResidence().empty()) {
        GuiPost::SetText(ui.leResidence, Utf8(identity->GetResidence()));
        GuiPost::Show(ui.lResidenceTitle);
        GuiPost::Show(ui.leResidence);
    }
    GuiPost::SetText(ui.leNationality, Utf8(identity->GetNationality()));
    GuiPost::SetText(ui.leEmployer, Utf8(identity->GetEmployer()));
    GuiPost::SetText(ui.leDepartment, Utf8(identity->GetDepartment()));
    GuiPost::SetText(ui.leFunction, Utf8(identity->GetFunction()));
    GuiPost::SetText(ui.leReferenceNumber, Utf8(identity->GetReferenceNumber()));
    if (!identity->GetAdditional().empty()) {
        GuiPost::SetText(ui.leAdditional, Utf8(identity->GetAdditional()));
        GuiPost::Show(ui.lAdditionalTitle);
        GuiPost::Show(ui.leAdditional);
    }

    // A slot's file ends in the number of its key, which the family gives
    // for each role (second-generation cards keep the two the other way
    // round).
    const auto& family = card->GetFamily();
    const bool hasAuth = LoadCertificate(QStringLiteral("C000C0") + Utf8(family.KeyOf(KeyRole::Identification)),
                                         QStringLiteral("AuthCert"), false);
    const bool hasSign = LoadCertificate(QStringLiteral("C000C0") + Utf8(family.KeyOf(KeyRole::Signature)),
                                         QStringLiteral("SignCert"), false);
    const bool hasAdd = LoadCertificate(QStringLiteral("C000C003"), QStringLiteral("AddCert"),
                                        state->addCertImportEnabled);
    if (hasAuth || hasSign || hasAdd) {
        if (hasAuth) {
            GuiPost::SetChecked(ui.cbAuthPinEnabled, true);
            GuiPost::SetChecked(ui.cbPukEnabled, true);
        }
        if (hasSign)
            GuiPost::SetChecked(ui.cbSignPinEnabled, true);
    } else {
        for (QAction* action : {ui.actionActivateCard, ui.actionChangePin, ui.actionChangeIdentPin,
                                ui.actionChangeSignPin, ui.actionChangePuk, ui.actionUnlockIdentPin,
                                ui.actionUnlockSignPin})
            GuiPost::SetEnabled(action, false);
    }

    RefreshStatus(card, true);
    state->isDataLoaded = true;
    if (state->appletStatus >= AppletState::Personalised && state->appletStatus <= AppletState::Locked)
        QMetaObject::invokeMethod(this, "SendFinishCardRequest", Qt::QueuedConnection);

    ShowPicture(card);
}

void Holmbrook::ShowPicture(const CardPtr& card)
{
    try {
        const auto picture = card->Get<FilePicture>("");
        GuiPost::Show(ui.framePicture);
        if (!picture || picture->GetPicture().empty()) {
            GuiPost::SetPixmap(ui.lPicture, QStringLiteral(":/Holmbrook/Images/Delete_32.png"));
            GuiPost::SetText(ui.lPictureSize, QStringLiteral("0 KB"));
            return;
        }
        const auto& data = picture->GetPicture();
        // Only the GUI thread makes pixmaps; the image is checked here.
        QImage probe;
        if (!probe.loadFromData(data.data(), int(data.size())))
            throw TerminalException(ErrorCode::InternalError,
                                    tr("Unable to display picture. Picture format not supported.").toStdString());
        GuiPost::Run(ui.lPicture, [this, data] {
            try {
                ui.lPicture->setPixmap(ToQPixmap(data));
            } catch (const std::exception&) {
                ui.framePicture->hide();
            }
        });
        GuiPost::SetText(ui.lPictureSize,
                         Utf8(Dov::Ziruvorozo::Terminal::ToString(double(data.size()) / 1024, 2)) + QStringLiteral(" KB"));
    } catch (const TerminalException&) {
        GuiPost::Hide(ui.framePicture);
    }
}
