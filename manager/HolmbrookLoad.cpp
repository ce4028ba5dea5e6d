// The card data load: LoadData prepares the view on the GUI thread and starts
// a task on Qt's global thread pool, which reads the card in its transaction
// and hands each part to the GUI thread as soon as it is read; the GUI thread
// shows a part only while the load is the view's.
#include "manager/Holmbrook.h"
#include "manager/ViewConversions.h"
#include "manager/ViewProfiles.h"
#include "manager/operations/ReadingSession.h"

#include "Terminal/Card/AppletVersion.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/VersionText.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/NumberFormat.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QGroupBox>
#include <QLocale>
#include <QSpinBox>

using Dov::Ziruvorozo::Terminal::Action;
using Dov::Ziruvorozo::Terminal::AppletState;
using Dov::Ziruvorozo::Terminal::AppletVersion;
using Dov::Ziruvorozo::Terminal::Encoding;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::File;
using Dov::Ziruvorozo::Terminal::FilePicture;
using Dov::Ziruvorozo::Terminal::KeyRole;
using Dov::Ziruvorozo::Terminal::LogLevel;
using Dov::Ziruvorozo::Terminal::TerminalException;
using Dov::Ziruvorozo::Terminal::ToString;

namespace Manager = Dov::Ziruvorozo::Manager;

namespace {

// How the load ended, for its one TaskFinished.
enum class Outcome { Done, Quiet, Failed };

// The PIN panel's groups, in the order the load reads them, with the
// reference each shows.
struct PinGroup {
    const char* reference;
    const char* descriptor;
};
const PinGroup PinGroups[] = {{"01", "SignPin"}, {"02", "AuthPin"}, {"03", "AdminPin"}, {"05", "Puk"}};

} // namespace

void Holmbrook::LoadData(QString readerName)
{
    // The load is a view of its own: what an earlier load still hands over
    // is not shown on it.
    NewView(cardState.currentCard);
    ClearLayout(true);
    cardState.isDataLoaded = false;
    cardState.hasIdentificationPin = false;
    cardState.hasSignaturePin = false;
    cardState.hasPuk = false;
    cardState.addCertImportEnabled = false;
    cardState.members = QJsonObject();
    ui.lReaderName->setText(readerName);
    SetProfile(cardState.currentCard ? Utf8(cardState.currentCard->GetTypeName()) : QString());
    // Announced here, before the task is queued: the window is busy from now
    // until the task's end, with no moment between in which it takes commands.
    emit TaskStarting(tr("Loading Data..."));
    StartTask([this, ticket = Ticket(), state = cardState] { RunLoad(ticket, state); });
}

void Holmbrook::RunLoad(const ViewTicket& ticket, CardState state)
{
    Outcome outcome = Outcome::Done;
    try {
        // A reader that went before the load was asked for leaves no card.
        const CardPtr& card = ticket.card;
        if (!card)
            throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");

        // A view profile that shows the picture only when the card holds one
        // asks the card first.
        const ViewProfile* profile = ViewProfileOf(card->GetFamily().family, card->GetGeneration() == 2);
        std::optional<bool> pictureFile;
        if (profile != nullptr && !profile->everyField && profile->picture == ViewProfile::Picture::WhenTheCardHasOne)
            pictureFile = card->Execute<Action::Unknown, FilePicture>("");
        ShowFor(ticket, [this, atr = card->GetATR(), pictureFile] {
            ui.lCardAtr->setText(Utf8(atr));
            for (QAction* action : {ui.actionInitializeCard, ui.actionImportData, ui.actionPersonalizeCard,
                                    ui.actionLockCard, ui.actionUnlockCard})
                action->setVisible(true);
            if (pictureFile)
                ui.framePicture->setVisible(*pictureFile);
        });

        // The transaction with the channel inside: both end on every path,
        // the channel first.
        const Manager::ReadingSession session(*card, NoChannelText());
        ReadCard(ticket, state);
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
    if (outcome == Outcome::Failed)
        emit TaskFinished(true, tr("Error loading data.") + QStringLiteral(" ") + tr("Please reinsert the card into reader."),
                          QString());
    else
        emit TaskFinished(false, QString(), QString());
}

void Holmbrook::ReadCard(const ViewTicket& ticket, CardState& state)
{
    const CardPtr& card = ticket.card;
    RefreshStatusFor(ticket, card, state);
    ShowFor(ticket, [this] { PopulateToolbar(); });
    if (state.appletStatus == AppletState::NotInstalled)
        return;

    std::vector<Manager::PinPanel> pins;
    for (const PinGroup& group : PinGroups)
        pins.push_back(Manager::ReadPinPanel(*card, group.reference));
    TakePinFlags(state, pins);
    ShowFor(ticket, [this, pins] { ShowPins(pins); });

    const auto serial = card->Get<File>("D003");
    if (!serial)
        throw TerminalException(ErrorCode::InvalidState, "Serial number not found.");
    const auto version = card->Get<AppletVersion>("");
    if (!version)
        throw TerminalException(ErrorCode::InvalidState, "Applet version not found.");
    ShowFor(ticket, [this, serial = ToString(serial->GetData(), Encoding::Hex), version = ToString(version->GetValue()),
                     uuid = card->GetCardUuid()] {
        ui.lCardSerialNumber->setText(Utf8(serial).toUpper());
        ui.lCardVersion->setText(Utf8(version));
        ui.lCardUUID->setText(uuid.empty() ? tr("N/A") : Utf8(uuid).toUpper());
    });
    if (state.appletStatus == AppletState::Installed)
        return;

    // An empty card text shows N/A; a date that does not parse shows nothing.
    const auto orNa = [this](const std::string& value) { return value.empty() ? tr("N/A") : Utf8(value); };
    const auto dateText = [this](const std::string& value) {
        return ToQDate(value).toString(QLocale::system().dateFormat(QLocale::ShortFormat));
    };
    const Manager::CardInfoTexts info = Manager::ReadCardInfo(*card);
    ShowFor(ticket, [this, info, orNa, dateText] {
        ui.lCardNumber->setText(orNa(info.cardNumber));
        ui.lIssueDate->setText(info.issueDate.empty() ? tr("N/A") : dateText(info.issueDate));
        ui.lExpirationDate->setText(info.expirationDate.empty() ? tr("N/A") : dateText(info.expirationDate));
        ui.lIssuer->setText(orNa(info.issuer));
        ui.lIssuingState->setText(orNa(info.issuingState));
    });

    const Manager::IdentityTexts identity = Manager::ReadIdentity(*card);
    ShowFor(ticket, [this, identity, dateText, members = CardMembers(card->GetTypeName(), info, identity)] {
        const FillingScope filling(*this);
        cardState.members = members;
        ui.leFirstName->setText(Utf8(identity.firstName));
        ui.leLastName->setText(Utf8(identity.lastName));
        ui.leBirthDate->setText(dateText(identity.birthDate));
        ui.leGender->setText(Utf8(identity.gender));
        ui.leBirthPlace->setText(Utf8(identity.birthPlace));
        ui.leOib->setText(Utf8(identity.oib));
        ui.leResidence->setText(Utf8(identity.residence));
        if (!identity.residence.empty()) {
            ui.lResidenceTitle->show();
            ui.leResidence->show();
        }
        ui.leNationality->setText(Utf8(identity.nationality));
        ui.leEmployer->setText(Utf8(identity.employer));
        ui.leDepartment->setText(Utf8(identity.department));
        ui.leFunction->setText(Utf8(identity.function));
        ui.leReferenceNumber->setText(Utf8(identity.referenceNumber));
        if (!identity.additional.empty()) {
            ui.leAdditional->setText(Utf8(identity.additional));
            ui.lAdditionalTitle->show();
            ui.leAdditional->show();
        }
    });

    // A slot's file ends in the number of its key, which the family gives
    // for each role (second-generation cards keep the two the other way
    // round).
    const auto& family = card->GetFamily();
    const Manager::CertificateSlot auth =
        Manager::ReadCertificateSlot(*card, "C000C0" + family.KeyOf(KeyRole::Identification));
    const Manager::CertificateSlot sign = Manager::ReadCertificateSlot(*card, "C000C0" + family.KeyOf(KeyRole::Signature));
    const Manager::CertificateSlot add = Manager::ReadCertificateSlot(*card, "C000C003");
    ShowFor(ticket, [this, auth, sign, add, addImport = state.addCertImportEnabled] {
        const bool hasAuth = ShowCertificate(QStringLiteral("AuthCert"), auth, false);
        const bool hasSign = ShowCertificate(QStringLiteral("SignCert"), sign, false);
        const bool hasAdd = ShowCertificate(QStringLiteral("AddCert"), add, addImport);
        if (hasAuth || hasSign || hasAdd) {
            if (hasAuth) {
                ui.cbAuthPinEnabled->setChecked(true);
                ui.cbPukEnabled->setChecked(true);
            }
            if (hasSign)
                ui.cbSignPinEnabled->setChecked(true);
        } else {
            for (QAction* action : {ui.actionActivateCard, ui.actionChangePin, ui.actionChangeIdentPin,
                                    ui.actionChangeSignPin, ui.actionChangePuk, ui.actionUnlockIdentPin,
                                    ui.actionUnlockSignPin})
                action->setEnabled(false);
        }
    });

    RefreshStatusFor(ticket, card, state);
    state.isDataLoaded = true;
    const bool report = state.appletStatus >= AppletState::Personalised && state.appletStatus <= AppletState::Locked;
    ShowFor(ticket, [this, report] {
        cardState.isDataLoaded = true;
        if (report)
            SendFinishCardRequest();
    });

    ShowFor(ticket, [this, picture = Manager::ReadPicture(*card)] { ShowPicture(picture); });
}

void Holmbrook::TakePinFlags(CardState& state, const std::vector<Manager::PinPanel>& pins)
{
    state.hasSignaturePin = pins[0].present;
    state.hasIdentificationPin = pins[1].present;
    state.hasPuk = pins[3].present;
}

void Holmbrook::ShowPins(const std::vector<Manager::PinPanel>& pins)
{
    for (std::size_t i = 0; i < pins.size(); ++i) {
        const QString descriptor = QString::fromLatin1(PinGroups[i].descriptor);
        auto* group = ui.tabPins->findChild<QGroupBox*>(QStringLiteral("gb") + descriptor);
        if (group == nullptr)
            continue;
        const Manager::PinPanel& pin = pins[i];
        group->setVisible(pin.present);
        if (!pin.present)
            continue;
        const struct {
            const char* field;
            int value;
        } values[] = {
            {"MinLength", pin.minLength},
            {"MaxLength", pin.maxLength},
            {"MaxTries", pin.maxTries},
            {"RemTries", pin.triesLeft},
        };
        for (const auto& value : values)
            if (auto* box = group->findChild<QSpinBox*>(QStringLiteral("sb") + descriptor + QLatin1String(value.field)))
                box->setValue(value.value);
    }
    TakePinFlags(cardState, pins);
    ui.cbSignPinEnabled->setChecked(cardState.hasSignaturePin);
    ui.cbAuthPinEnabled->setChecked(cardState.hasIdentificationPin);
    ui.cbPukEnabled->setChecked(cardState.hasPuk);
}

void Holmbrook::ShowPicture(const std::optional<Dov::Ziruvorozo::Terminal::bytes>& picture)
{
    // A picture that could not be read, or that no image reader takes, hides
    // the frame.
    if (!picture) {
        ui.framePicture->hide();
        return;
    }
    ui.framePicture->show();
    if (picture->empty()) {
        ui.lPicture->setPixmap(QPixmap(QStringLiteral(":/Holmbrook/Images/Delete_32.png")));
        ui.lPictureSize->setText(QStringLiteral("0 KB"));
        return;
    }
    try {
        ui.lPicture->setPixmap(ToQPixmap(*picture));
    } catch (const std::exception&) {
        ui.framePicture->hide();
        return;
    }
    ui.lPictureSize->setText(Utf8(ToString(double(picture->size()) / 1024, 2)) + QStringLiteral(" KB"));
}
