/*
 * Provides the health card profile on the first-generation base, opening channels the same way as
 * the eID card but with the DovEidHealth keys. It configures through ConfigureHealthCard and
 * personalizes without the status log line.
 */
#include "Terminal/Profiles/DovEidHealthCard.h"

#include "Terminal/Profiles/Configuration/Configurations.h"
#include "Terminal/Profiles/Gen1SecureChannel.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

// The label is always "Card", whatever display name is passed.
DovEidHealthCard::DovEidHealthCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
    bool cacheEnabled, const std::string& typeName, const std::string&)
    : DovEidBaseCard(readerName, atr, std::move(handler), cacheEnabled, typeName, "Card")
{
}

DovEidHealthCard::~DovEidHealthCard() = default;

std::shared_ptr<ISecureChannel> DovEidHealthCard::OnOpenSecureChannel(SecureChannelType type)
{
    return OpenGen1SecureChannel(
        *this, type, [](const ChannelKeys& keys) -> const ChannelKeyPair& { return keys.DovEidHealth; },
        RemoteServiceSection::CasService);
}

void DovEidHealthCard::OnConfigure(const Job_Card_ContactChipData& job)
{
    ConfigureHealthCard(*this, job);
}

void DovEidHealthCard::OnPersonalize(const Job_Card_ContactChipData&, bytes)
{
    // With false, only "Personalize..." is logged before the applet state becomes Personalised.
    PersonalizeGen1Card(*this, false);
}

} // namespace Dov::Ziruvorozo::Terminal
