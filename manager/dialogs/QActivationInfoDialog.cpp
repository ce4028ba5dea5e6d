/*
 * States the activation channel and the receiver of the code, then runs modally until Send Code
 * accepts or the window is closed.
 */
#include "manager/dialogs/QActivationInfoDialog.h"

#include "manager/dialogs/DialogIcon.h"

QActivationInfoDialog::QActivationInfoDialog(QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
    setWindowIcon(DialogIcon());
}

void QActivationInfoDialog::Exec(const QString& channel, const QString& receiver)
{
    // A channel other than "sms" or "email" leaves the info text as the form set it.
    if (channel == QLatin1String("sms"))
        ui.lInfoText->setText(tr("Your card has been configured for SMS activation"));
    else if (channel == QLatin1String("email"))
        ui.lInfoText->setText(tr("Your card has been configured for E-Mail activation"));
    ui.lInfoReceiverText->setText(QStringLiteral("%1 %2").arg(tr("Activation code will be sent to"), receiver));
    connect(ui.bSendCode, &QPushButton::clicked, ui.bSendCode, [this] { accept(); });
    exec();
}
