#include "pkcs11/SessionObjects.h"

#include "pkcs11/ModuleState.h"
#include "pkcs11/Pkcs11Object.h"

#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/ReadBehaviour.h"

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

std::vector<std::shared_ptr<Pkcs11Object>> SessionObjects::Make(Terminal::Card& card, CardScope& scope,
                                                                const std::vector<SessionCertificate>& certificates)
{
    std::vector<std::shared_ptr<Pkcs11Object>> objects;
    const auto next = [&objects]() { return static_cast<CK_OBJECT_HANDLE>(objects.size() + 1); };
    for (const SessionCertificate& selected : certificates) {
        Certificate certificate(selected.file->GetCertificateData());
        const auto keySize = static_cast<CK_ULONG>(certificate.GetKeyBits());
        objects.push_back(Pkcs11Object::MakeCertificate(next(), selected.word + " Certificate", selected.id,
                                                        certificate, keySize));
        objects.push_back(MakeKey(next(), selected.word, selected.id, certificate, true));
        // The channel opens outside the guard: failing to open it fails the
        // opening of the session, it does not cost a key.
        scope.ChannelUnlessCached<Terminal::PrivateKey>(selected.id);
        // A key the card does not give costs only its own object.
        try {
            card.Get<Terminal::PrivateKey>(selected.id,
                                           Terminal::ReadBehaviour::ReadFromCache | Terminal::ReadBehaviour::ReadFromCard);
            objects.push_back(MakeKey(next(), selected.word, selected.id, certificate, false));
        } catch (...) {
            ModuleState::Instance().log->Append(Terminal::LogLevel::Debug,
                                                "Unable to create private key " + selected.id + ".");
        }
    }
    return objects;
}

} // namespace Dov::Ziruvorozo::Pkcs11
