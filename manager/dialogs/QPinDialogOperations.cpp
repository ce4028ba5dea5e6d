// The card operations of the PIN dialog: each runs on the GUI thread inside
// one card transaction and one secure channel, reports its outcome in a
// message box and closes the dialog on success.
#include "manager/dialogs/QPinDialog.h"
#include "manager/CardLibrary/SecureChannelScope.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardTransaction.h"
#include "Terminal/Card/LockingPins.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QLineEdit>
#include <QMessageBox>

#include <openssl/crypto.h>

using namespace Dov::Ziruvorozo::Terminal;

namespace {

const ReadBehaviour CacheThenCard = ReadBehaviour::ReadFromCache | ReadBehaviour::ReadFromCard;

constexpr std::uint8_t NotActivated = 3;
constexpr std::uint8_t Activated = 4;

// A PIN typed into a field, as the bytes the card gets (UTF-8), wiped when
// the operation is done with it.
class TypedSecret {
public:
    explicit TypedSecret(const QLineEdit* edit)
    {
        QByteArray utf8 = edit->text().toUtf8();
        text.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
    }
    ~TypedSecret() { WipeSecret(text); }
    TypedSecret(const TypedSecret&) = delete;
    TypedSecret& operator=(const TypedSecret&) = delete;

    const std::string& Get() const { return text; }

private:
    std::string text;
};

std::shared_ptr<Pin> PinOf(Card& card, const std::string& reference)
{
    auto pin = card.Get<Pin>(reference, CacheThenCard);
    if (!pin)
        throw TerminalException(ErrorCode::InvalidState, "PIN object not found.");
    return pin;
}

// The applet status is read and written over the status object's handler,
// which is the card's own command channel.
std::shared_ptr<ICommandHandler> StatusChannel(Card& card)
{
    auto status = card.Get<AppletStatus>("", CacheThenCard);
    if (!status)
        throw TerminalException(ErrorCode::InvalidState, "Applet status not found.");
    return status->GetCommandHandler();
}

// Gives a PIN of a group the dialog hid a value nobody typed: blanks as long
// as its maximum length. The card may not hold that PIN; then nothing changes.
void ResetHiddenPin(Card& card, const std::string& reference)
{
    try {
        const auto pin = PinOf(card, reference);
        const std::size_t length = pin->GetMaxLength() ? *pin->GetMaxLength() : 0;
        pin->Reset(std::string(length, ' '));
    } catch (const std::exception&) {
    }
}

} // namespace

std::optional<QPinDialog::Failure> QPinDialog::OnCard(SecureChannelType type, const std::function<void()>& steps)
{
    setEnabled(false);
    std::optional<Failure> failure;
    try {
        if (!card)
            throw TerminalException(ErrorCode::InvalidState, "No card.");
        CardTransaction transaction(*card);
        SecureChannelScope channel(*card, type);
        steps();
    } catch (const TerminalException& e) {
        // The channel is closed and the transaction ended by now.
        failure = Failure{};
        if (e.code == ErrorCode::PinVerificationFailed) {
            failure->wrongValue = true;
            bool parsed = false;
            const int tries = QString::fromStdString(e.details).toInt(&parsed, 16);
            if (parsed && !e.details.empty())
                failure->triesLeft = tries;
        }
    } catch (...) {
        failure = Failure{};
    }
    // Enabled before any message box: the box is modal, so no second OK can
    // reach the dialog, and the box itself must not inherit a disabled parent.
    setEnabled(true);
    return failure;
}

QString QPinDialog::Hint() const
{
    return tr("Please try the action again.\nIf the error persist please contact your System Administrator.");
}

void QPinDialog::ShowInformation(const QString& text)
{
    QMessageBox box(QMessageBox::Information, tr("Information"), text, QMessageBox::Ok, this);
    box.exec();
}

void QPinDialog::ShowError(const QString& headline, const QString& detail)
{
    QMessageBox box(QMessageBox::Critical, tr("Error"),
                    QStringLiteral("<p>") + headline + QStringLiteral("</p><p>") + detail + QStringLiteral("</p>"),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::RichText);
    box.exec();
}

void QPinDialog::Report(const std::optional<Failure>& failure, const QString& success, const QString& headline,
                        const QString& wrongValue)
{
    if (!failure) {
        ShowInformation(success);
        accept();
        return;
    }
    const bool wrong = failure->wrongValue && failure->triesLeft;
    ShowError(headline, wrong ? wrongValue.arg(*failure->triesLeft) : Hint());
    if (wrong && *failure->triesLeft == 0)
        accept();
}

void QPinDialog::ChangePin(const std::string& reference)
{
    const TypedSecret current(ui.leCurrentPin);
    const TypedSecret replacement(ui.leAuthPin);
    const auto failure = OnCard(SecureChannelType::ProfileKeys,
                                [&] { PinOf(*card, reference)->Change(current.Get(), replacement.Get()); });
    Report(failure, tr("The PIN has been changed successfully."), tr("Change of PIN failed."),
           tr("The current PIN value is not correct.\nRemaining %1 tries."));
}

void QPinDialog::ChangePuk(const std::string& reference)
{
    const TypedSecret current(ui.leCurrentPin);
    const TypedSecret replacement(ui.leAuthPin);
    const auto failure = OnCard(SecureChannelType::ProfileKeys,
                                [&] { PinOf(*card, reference)->Change(current.Get(), replacement.Get()); });
    Report(failure, tr("The PUK has been changed successfully."), tr("Change of PUK failed."),
           tr("The current PUK value is not correct.\nRemaining %1 tries."));
}

void QPinDialog::UnlockPin(const std::string& reference)
{
    const TypedSecret puk(ui.leCurrentPin);
    const TypedSecret replacement(ui.leAuthPin);
    const auto failure = OnCard(SecureChannelType::ProfileKeys, [&] {
        PinOf(*card, "05")->Verify(puk.Get());
        PinOf(*card, reference)->Reset(replacement.Get());
    });
    Report(failure, tr("The PIN has been unlocked successfully."), tr("PIN unlock failed."),
           tr("The PUK value is not correct.\nRemaining %1 tries."));
}

void QPinDialog::Unlock()
{
    const TypedSecret replacement(ui.leCurrentPin);
    const auto failure = OnCard(SecureChannelType::RemoteService, [&] {
        const auto pin = PinOf(*card, "02");
        const auto channel = StatusChannel(*card);
        if (GetAppletStatus(*channel) != NotActivated)
            SetAppletStatus(*channel, NotActivated);
        // The value is written once and must not stay in the cached object.
        struct ForgetValue {
            Pin& pin;
            ~ForgetValue() { pin.SetValue(std::nullopt); }
        } forget{*pin};
        pin->SetValue(bytes(replacement.Get().begin(), replacement.Get().end()));
        card->Update<Pin>(pin);
        if (GetAppletStatus(*channel) != NotActivated)
            throw TerminalException(ErrorCode::InvalidOperation, "Card state not valid");
    });
    if (!failure) {
        ShowInformation(tr("The card has been successfully unlocked."));
        accept();
        return;
    }
    ShowError(tr("Card unlock failed."), Hint());
}

void QPinDialog::Activate()
{
    const TypedSecret initial(ui.leCurrentPin);
    const TypedSecret identification(ui.leAuthPin);
    const TypedSecret signature(ui.leSignPin);
    const TypedSecret puk(ui.lePuk);
    const bool signatureShown = !ui.leSignPin->isHidden();
    const bool pukShown = !ui.lePuk->isHidden();
    const auto failure = OnCard(SecureChannelType::ProfileKeys, [&] {
        const auto pin = PinOf(*card, "02");
        pin->Change(initial.Get(), identification.Get());
        pin->Verify(identification.Get());
        if (signatureShown)
            PinOf(*card, "01")->Reset(signature.Get());
        else
            ResetHiddenPin(*card, "01");
        if (pukShown)
            PinOf(*card, "05")->Reset(puk.Get());
        else
            ResetHiddenPin(*card, "05");
        SetAppletStatus(*StatusChannel(*card), Activated);
    });
    if (!failure) {
        // The caller reports the activation.
        accept();
        return;
    }
    if (failure->wrongValue && failure->triesLeft && *failure->triesLeft == 0) {
        ShowError(tr("Card activation failed."),
                  tr("The initial PIN value is not correct.\nYou have reached maximum tries limit. The card will be "
                     "locked."));
        LockOut();
        reject();
        return;
    }
    const bool wrong = failure->wrongValue && failure->triesLeft;
    ShowError(tr("Card activation failed."),
              wrong ? tr("The initial PIN value is not correct.\nRemaining %1 tries.").arg(*failure->triesLeft) : Hint());
}

// The initial PIN is used up: the PINs the card marks for it are presented
// wrongly until they block, so the card cannot be activated by guessing.
void QPinDialog::LockOut()
{
    OnCard(SecureChannelType::ProfileKeys, [&] { BlockLockingPins(*card); });
}
