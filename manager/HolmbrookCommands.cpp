// The operations behind the card commands, the certificate panel, card
// initialisation, the pending card actions and the issuer's web service.
// The window and its card view are wired to them; each keeps the window
// sound until its card work is built: nothing reaches the card, no task is
// started, and the calls that the card data load makes report nothing found.
#include "manager/Holmbrook.h"

#include <QNetworkReply>

void Holmbrook::InitializeCard() {}

bool Holmbrook::ExecuteCardActions(QString /*cardName*/, QString /*cardNumber*/)
{
    return false;
}

void Holmbrook::SendCheckVersionRequest() {}

void Holmbrook::StartActivationProcess() {}

void Holmbrook::ActivateCard(bool /*standalone*/, std::string /*initialPin*/) {}

void Holmbrook::SendFinishCardRequest(bool /*transaction*/) {}

void Holmbrook::CheckVersionReply(QNetworkReply* reply)
{
    if (reply != nullptr)
        reply->deleteLater();
}

void Holmbrook::CheckCardReply(QNetworkReply* reply)
{
    if (reply != nullptr)
        reply->deleteLater();
}

void Holmbrook::StartCardReply(QNetworkReply* reply)
{
    if (reply != nullptr)
        reply->deleteLater();
}

void Holmbrook::ExecCardReply(QNetworkReply* reply)
{
    if (reply != nullptr)
        reply->deleteLater();
}
