/*
 * Writes a certificate slot. One private function serves both import and removal, chosen by
 * whether a bundle pointer is given. Inside a remote-service session it puts the applet back to
 * Personalised when needed, fetches the slot's certificate file, and either empties it or fills it
 * with the certificate's DER and the matching private key.
 */
#include "manager/operations/WriteCertificateSlot.h"

#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/CertificateLoader.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Crypto/CryptoHelper.h"
#include "Terminal/Foundation/TerminalException.h"

#include <optional>
#include <stdexcept>

namespace Dov::Ziruvorozo::Manager {

using Terminal::AppletState;
using Terminal::bytes;
using Terminal::ErrorCode;
using Terminal::FileCertificate;
using Terminal::PrivateKey;
using Terminal::SecureChannelType;
using Terminal::TerminalException;

namespace {

// Writes the slot: the bundle's certificate and key, or without a bundle an
// empty certificate file.
void WriteCertificateSlot(Terminal::Card& card, const std::string& slot, const Terminal::CertificateBundle* bundle)
{
    const Terminal::CardSession session(card, SecureChannelType::RemoteService);
    if (card.GetAppletState() != AppletState::Personalised) {
        card.SetAppletState(AppletState::Personalised);
        // The channel is opened again after the state change, so the writes that follow travel in
        // a channel opened in the Personalised state.
        card.OpenSecureChannel(SecureChannelType::RemoteService);
    }

    const auto file = card.Get<FileCertificate>(slot);
    if (!file)
        throw TerminalException(ErrorCode::InvalidState, "Certificate file not found.");
    if (bundle == nullptr) {
        file->SetCertificateData(bytes());
        file->SerializeData();
        card.Update<FileCertificate>(file);
        return;
    }
    file->SetCertificateData(bundle->certificate->GetDer());
    file->SerializeData();
    // The key reference is the slot's last two characters, e.g. "C000C002" gives "02"; a shorter
    // name is refused before substr is called.
    if (slot.size() < 2)
        throw std::invalid_argument("Certificate slot name too short.");
    const auto key = card.Get<PrivateKey>(slot.substr(slot.size() - 2));
    if (!key)
        throw TerminalException(ErrorCode::InvalidState, "Private key not found.");
    struct Forget {
        PrivateKey& key;
        ~Forget()
        {
            key.SetP(std::nullopt);
            key.SetQ(std::nullopt);
            key.SetQInv(std::nullopt);
            key.SetDP(std::nullopt);
            key.SetDQ(std::nullopt);
        }
    } forget{*key};
    // The key length in bytes comes from the certificate's key size, e.g. 2048 bits gives 256.
    Terminal::CryptoHelper::ExtractRSAPrivateDataIntoPrivateKeyObject(
        bundle->privateKey, bytes(), key.get(), std::uint64_t(bundle->certificate->GetKeyBits() / 8));
    // The key is written before the certificate file; the Forget guard clears the key's CRT parts
    // from the object on every way out.
    card.Update<PrivateKey>(key);
    card.Update<FileCertificate>(file);
}

} // namespace

void ImportCertificate(Terminal::Card& card, const std::string& slot, const Terminal::CertificateBundle& bundle)
{
    WriteCertificateSlot(card, slot, &bundle);
}

void RemoveCertificate(Terminal::Card& card, const std::string& slot)
{
    WriteCertificateSlot(card, slot, nullptr);
}

} // namespace Dov::Ziruvorozo::Manager
