// The card operations of the PIN dialog: each runs on the GUI thread as one
// typed call of the operations layer (one card transaction with one secure
// channel), reports its outcome in a message box and closes the dialog on
// success.
#include "manager/dialogs/QPinDialog.h"
#include "manager/operations/ActivateCard.h"
#include "manager/operations/ChangePin.h"
#include "manager/operations/LockOut.h"
#include "manager/operations/UnblockPin.h"
#include "manager/operations/UnlockCard.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QLineEdit>
#include <QMessageBox>

#include <openssl/crypto.h>

using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::TerminalException;
using Dov::Ziruvorozo::Terminal::WipeSecret;

namespace Manager = Dov::Ziruvorozo::Manager;

namespace {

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

} // namespace

std::optional<QPinDialog::Failure> QPinDialog::OnCard(const std::function<void()>& operation)
{
    setEnabled(false);
    std::optional<Failure> failure;
    try {
        if (!card)
            throw TerminalException(ErrorCode::InvalidState, "No card.");
        operation();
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
    const auto failure = OnCard([&] { Manager::ChangePin(*card, reference, current.Get(), replacement.Get()); });
    Report(failure, tr("The PIN has been changed successfully."), tr("Change of PIN failed."),
           tr("The current PIN value is not correct.\nRemaining %1 tries."));
}

void QPinDialog::ChangePuk(const std::string& reference)
{
    const TypedSecret current(ui.leCurrentPin);
    const TypedSecret replacement(ui.leAuthPin);
    const auto failure = OnCard([&] { Manager::ChangePin(*card, reference, current.Get(), replacement.Get()); });
    Report(failure, tr("The PUK has been changed successfully."), tr("Change of PUK failed."),
           tr("The current PUK value is not correct.\nRemaining %1 tries."));
}

void QPinDialog::UnlockPin(const std::string& reference)
{
    const TypedSecret puk(ui.leCurrentPin);
    const TypedSecret replacement(ui.leAuthPin);
    const auto failure = OnCard([&] { Manager::UnblockPin(*card, reference, puk.Get(), replacement.Get()); });
    Report(failure, tr("The PIN has been unlocked successfully."), tr("PIN unlock failed."),
           tr("The PUK value is not correct.\nRemaining %1 tries."));
}

void QPinDialog::Unlock()
{
    const TypedSecret replacement(ui.leCurrentPin);
    const auto failure = OnCard([&] { Manager::UnlockCard(*card, replacement.Get()); });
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
    const auto failure = OnCard([&] {
        Manager::ActivateCard(*card, initial.Get(), identification.Get(), signatureShown ? &signature.Get() : nullptr,
                              pukShown ? &puk.Get() : nullptr);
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

// The initial PIN is used up: the card is locked out, so that it cannot be
// activated by guessing.
void QPinDialog::LockOut()
{
    OnCard([&] { Manager::LockOut(*card); });
}
