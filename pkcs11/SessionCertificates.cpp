#include "pkcs11/SessionCertificates.h"

#include "Terminal/Card/ReadBehaviour.h"
#include "Terminal/Card/SmartObjectCollection.h"

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

using Terminal::KeyRole;

// A certificate file of four bytes holds only an empty certificate element.
constexpr std::uint16_t EmptyCertificateFileSize = 4;

// The first word of the labels of a certificate's objects, by what its key
// is for. "Additonal" is the spelling hosts have always been shown.
const char* LabelWord(KeyRole role)
{
    switch (role) {
    case KeyRole::Signature:
        return "Signature";
    case KeyRole::Identification:
        return "Identification";
    case KeyRole::Authentication:
        return "Authentication";
    case KeyRole::Additional:
        return "Additonal";
    case KeyRole::Other:
        break;
    }
    return "";
}

} // namespace

SessionCertificates::Role SessionCertificates::RoleOf(const Terminal::CardFamilyInfo& family, const std::string& id,
                                                      const std::string& keySet)
{
    const Terminal::KeyPlace place = family.PlaceOf(id);
    bool shown = true;
    if (keySet == "01")
        shown = place.inSignatureSet;
    else if (keySet == "02")
        shown = place.inIdentificationSet;
    return {LabelWord(place.role), shown};
}

std::vector<SessionCertificate> SessionCertificates::Select(Terminal::CardSession& session, const std::string& keySet)
{
    using Terminal::ReadBehaviour;
    using Collection = Terminal::SmartObjectCollection<Terminal::FileCertificate>;
    Terminal::Card& card = session.GetCard();
    session.OpenUnlessCached<Collection>(std::string(), Terminal::SecureChannelType::ProfileKeys);
    const auto collection =
        card.Get<Collection>(std::string(), ReadBehaviour::ReadFromCache | ReadBehaviour::ReadFromCard);
    if (!collection)
        return {};
    // A copy: the cached collection may change once the transaction is over.
    const std::vector<std::shared_ptr<Terminal::FileCertificate>> files = collection->GetItems();

    std::vector<SessionCertificate> selected;
    for (const auto& file : files) {
        if (!file || file->GetCertificateData().empty() || file->GetSize() == EmptyCertificateFileSize)
            continue;
        const std::string& name = file->GetName();
        const std::string id = name.size() > 2 ? name.substr(name.size() - 2) : name;
        const Role role = RoleOf(card.GetFamily(), id, keySet);
        if (role.shown)
            selected.push_back({id, role.word, file});
    }
    return selected;
}

} // namespace Dov::Ziruvorozo::Pkcs11
