#include "pkcs11/SessionObjects.h"

#include "pkcs11/ModuleState.h"
#include "pkcs11/Pkcs11Object.h"

#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/ReadBehaviour.h"

#include <cxxabi.h>

#include <optional>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

using Terminal::Certificate;

// A non-repudiation key needs the PIN for every use, unless its certificate
// also makes it an everyday key: signing, encipherment or agreement, and
// client authentication together.
bool AlwaysAuthenticate(const Certificate& certificate)
{
    if (!certificate.IsAllowRepudation())
        return false;
    const bool everyday = certificate.IsAllowSignature() && certificate.IsAllowClientAuthentication() &&
                          (certificate.IsAllowEncipherment() || certificate.IsAllowAgreement());
    return !everyday;
}

std::shared_ptr<Pkcs11Object> MakeKey(CK_OBJECT_HANDLE handle, const std::string& word, const std::string& id,
                                      Certificate& certificate, bool isPublic)
{
    const bool ec = certificate.GetKeyType() == Certificate::KeyTypeEc;
    Pkcs11Object::KeyFacts facts;
    facts.isPublic = isPublic;
    facts.alwaysAuthenticate = !isPublic && AlwaysAuthenticate(certificate);
    facts.encryptOrDerive = ec ? certificate.IsAllowAgreement() : certificate.IsAllowEncipherment();
    facts.sign = certificate.IsAllowSignature();
    facts.keySize = static_cast<CK_ULONG>(certificate.GetKeyBits());
    const std::string kind = isPublic ? " Public Key" : " Private Key";
    const Terminal::bytes keyData = isPublic ? certificate.GetPublicKeyData() : Terminal::bytes();
    if (ec)
        return Pkcs11Object::MakeEcKey(handle, word + " EC" + kind, id, keyData, facts,
                                       isPublic ? certificate.GetECCurveNID() : 0);
    return Pkcs11Object::MakeRsaKey(handle, word + " RSA" + kind, id, keyData, facts, certificate.GetModulus(),
                                    certificate.GetExponent());
}

} // namespace

// The attribute: the handler of a forced unwind binds no object, which the
// sanitizer's null check would take for a null reference.
__attribute__((no_sanitize("null"))) std::vector<std::shared_ptr<Pkcs11Object>>
SessionObjects::Make(Terminal::CardSession& session, const std::vector<SessionCertificate>& certificates)
{
    Terminal::Card& card = session.GetCard();
    std::vector<std::shared_ptr<Pkcs11Object>> objects;
    const auto next = [&objects]() { return static_cast<CK_OBJECT_HANDLE>(objects.size() + 1); };
    for (const SessionCertificate& selected : certificates) {
        // A certificate whose content does not parse costs its own objects
        // and its key's, not the slot: the other certificates still show.
        std::optional<Certificate> certificate;
        std::shared_ptr<Pkcs11Object> certificateObject;
        std::shared_ptr<Pkcs11Object> publicKey;
        try {
            certificate.emplace(selected.file->GetCertificateData());
            const auto keySize = static_cast<CK_ULONG>(certificate->GetKeyBits());
            const CK_OBJECT_HANDLE handle = next();
            certificateObject = Pkcs11Object::MakeCertificate(handle, selected.word + " Certificate", selected.id,
                                                              *certificate, keySize);
            publicKey = MakeKey(handle + 1, selected.word, selected.id, *certificate, true);
        } catch (const std::exception&) {
            ModuleState::Instance().log->Append(Terminal::LogLevel::Warning,
                                                "Unable to read certificate " + selected.id + "; it is left out.");
            continue;
        }
        objects.push_back(certificateObject);
        objects.push_back(publicKey);
        // The channel opens outside the guard: failing to open it fails the
        // opening of the session, it does not cost a key.
        session.OpenUnlessCached<Terminal::PrivateKey>(selected.id, Terminal::SecureChannelType::ProfileKeys);
        // A key the card does not give costs only its own object. A thread
        // that is being cancelled goes on unwinding.
        try {
            card.Get<Terminal::PrivateKey>(selected.id,
                                           Terminal::ReadBehaviour::ReadFromCache | Terminal::ReadBehaviour::ReadFromCard);
            objects.push_back(MakeKey(next(), selected.word, selected.id, *certificate, false));
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            ModuleState::Instance().log->Append(Terminal::LogLevel::Debug,
                                                "Unable to create private key " + selected.id + ".");
        }
    }
    return objects;
}

} // namespace Dov::Ziruvorozo::Pkcs11
