/*
 * The Pel corporate card. It always passes the label "Card" to DovEidBaseCard, whatever display
 * name it is given. It opens channels with the PelCorporate key pair and the CasServicePel
 * section, configures through ConfigurePelCorporateCard, and personalises with the status
 * announcement.
 */
#include "Terminal/Profiles/PelCorporateCard.h"

#include "Terminal/Profiles/Configuration/Configurations.h"
#include "Terminal/Profiles/Gen1SecureChannel.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

PelCorporateCard::PelCorporateCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
    bool cacheEnabled, const std::string& typeName, const std::string&)
    : DovEidBaseCard(readerName, atr, std::move(handler), cacheEnabled, typeName, "Card")
{
}

PelCorporateCard::~PelCorporateCard() = default;

std::shared_ptr<ISecureChannel> PelCorporateCard::OnOpenSecureChannel(SecureChannelType type)
{
    // The lambda captures nothing, so it converts to the plain Gen1KeySelector function pointer.
    // It returns a reference into the ChannelKeys it is handed, which is valid only while that
    // object lives.
    return OpenGen1SecureChannel(
        *this, type, [](const ChannelKeys& keys) -> const ChannelKeyPair& { return keys.PelCorporate; },
        RemoteServiceSection::CasServicePel);
}

void PelCorporateCard::OnConfigure(const Job_Card_ContactChipData& job)
{
    ConfigurePelCorporateCard(*this, job);
}

// Neither the job nor the data is used; personalisation is the same for every job.
void PelCorporateCard::OnPersonalize(const Job_Card_ContactChipData&, bytes)
{
    PersonalizeGen1Card(*this, true);
}

} // namespace Dov::Ziruvorozo::Terminal
