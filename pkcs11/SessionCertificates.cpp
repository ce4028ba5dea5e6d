#include "pkcs11/SessionCertificates.h"

#include "Terminal/Card/ReadBehaviour.h"
#include "Terminal/Card/SmartObjectCollection.h"

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

// A certificate file of four bytes holds only an empty certificate element.
constexpr std::uint16_t EmptyCertificateFileSize = 4;

bool HasTwoKeySets(const std::string& typeName)
{
    return typeName == "DovEidCard" || typeName == "TavCorporateCard" || typeName == "SorCorporateCard";
}

} // namespace

SessionCertificates::Role SessionCertificates::RoleOf(std::int32_t generation, const std::string& typeName,
                                                      const std::string& id, const std::string& keySet)
{
    const bool signatureSlot = keySet == "01";
    const bool otherSlot = keySet == "02";
    const bool anySlot = !signatureSlot && !otherSlot;

    if (generation == 2) {
        if (id == "01")
            return {"Signature", anySlot || signatureSlot};
        if (id == "02")
            return {"Identification", anySlot || otherSlot};
        return {"Additonal", anySlot || otherSlot};
    }
    if (HasTwoKeySets(typeName)) {
        if (id == "01")
            return {"Identification", anySlot || otherSlot};
        if (id == "02")
            return {"Signature", anySlot || signatureSlot};
        if (id == "03")
            return {"Additonal", anySlot};
        return {"", anySlot};
    }
    if (id == "01")
        return {"Authentication", true};
    if (id == "02")
        return {"Signature", true};
    if (id == "03")
        return {"Additonal", true};
    return {"", true};
}

std::vector<SessionCertificate> SessionCertificates::Select(Terminal::Card& card, CardScope& scope,
                                                           const std::string& keySet)
{
    using Terminal::ReadBehaviour;
    using Collection = Terminal::SmartObjectCollection<Terminal::FileCertificate>;
    scope.ChannelUnlessCached<Collection>(std::string());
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
        const Role role = RoleOf(card.GetGeneration(), card.GetTypeName(), id, keySet);
        if (role.shown)
            selected.push_back({id, role.word, file});
    }
    return selected;
}

} // namespace Dov::Ziruvorozo::Pkcs11
