/*
 * Shows the receiver and the expiry of an activation code and accepts a six-digit entry. Exec
 * fills the labels and wires Continue and the field before the modal loop, and Validate keeps the
 * button and `code` in step with the field.
 */
#include "manager/dialogs/QActivationCodeDialog.h"

#include "manager/dialogs/DialogIcon.h"

#include <QLineEdit>

QActivationCodeDialog::QActivationCodeDialog(QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
    setWindowIcon(DialogIcon());
}

void QActivationCodeDialog::Exec(const QString& receiver, const QDateTime& expiry)
{
    ui.bContinue->setEnabled(false);
    ui.lSentTo->setText(QStringLiteral("%1: %2").arg(tr("Activation code sent to"), receiver));
    // An invalid expiry leaves the text after the colon empty.
    const QString when = expiry.isValid() ? expiry.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) : QString();
    ui.lExpiresAt->setText(QStringLiteral("%1: %2").arg(tr("Activation code expires at"), when));
    connect(ui.bContinue, &QPushButton::clicked, ui.bContinue, [this] { accept(); });
    connect(ui.leCode, &QLineEdit::textChanged, ui.leCode, [this] { Validate(ui.leCode); });
    exec();
}

void QActivationCodeDialog::Validate(QLineEdit* edit)
{
    const QString text = edit->text();
    // An empty field fails here, and each character must then be an ASCII digit.
    bool valid = text.size() == 6;
    for (const QChar c : text)
        valid = valid && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (valid) {
        code = text;
        ui.bContinue->setEnabled(true);
    } else {
        ui.bContinue->setEnabled(false);
        code.clear();
    }
}
