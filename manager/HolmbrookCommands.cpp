// The operations behind the card commands and the certificate panel.
// The window and its card view are wired to them; each keeps the window
// sound until its card work is built: nothing reaches the card, no task is
// started, and the calls that the card data load makes report nothing found.
#include "manager/Holmbrook.h"

bool Holmbrook::LoadCertificate(QString /*id*/, QString /*descriptor*/, bool /*importEnabled*/)
{
    return false;
}

void Holmbrook::PreviewCertificate(QString /*id*/, QString /*descriptor*/) {}

void Holmbrook::ReloadCertificates() {}

void Holmbrook::ImportCertificate(QString /*id*/, QString /*descriptor*/) {}

void Holmbrook::DeleteCertificate(QString /*id*/, QString /*descriptor*/) {}

void Holmbrook::ImportData() {}

void Holmbrook::PersonalizeCard() {}

void Holmbrook::ChangePin(QString /*id*/) {}

void Holmbrook::UnlockPin(QString /*id*/, QString /*pukId*/) {}

void Holmbrook::LockCard() {}

void Holmbrook::UnlockCard() {}
