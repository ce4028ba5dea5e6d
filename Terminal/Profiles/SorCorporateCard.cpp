/*
 * The Sor corporate card. It always passes the label "Kestrona Card" to DovEidBaseCard, whatever
 * display name it is given. It opens channels with the SorCorporate key pair and the CasService
 * section, configures through ConfigureSorCorporateCard, and personalises with the status
 * announcement.
 */
#include "Terminal/Profiles/SorCorporateCard.h"

#include "Terminal/Profiles/Configuration/Configurations.h"
#include "Terminal/Profiles/Gen1SecureChannel.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

SorCorporateCard::SorCorporateCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
    bool cacheEnabled, const std::string& typeName, const std::string&)
    : DovEidBaseCard(readerName, atr, std::move(handler), cacheEnabled, typeName, "Kestrona Card")
{
}

SorCorporateCard::~SorCorporateCard() = default;

std::shared_ptr<ISecureChannel> SorCorporateCard::OnOpenSecureChannel(SecureChannelType type)
{
    // The lambda captures nothing, so it converts to the plain Gen1KeySelector function pointer.
    // It returns a reference into the ChannelKeys it is handed, which is valid only while that
    // object lives.
    return OpenGen1SecureChannel(
        *this, type, [](const ChannelKeys& keys) -> const ChannelKeyPair& { return keys.SorCorporate; },
        RemoteServiceSection::CasService);
}

void SorCorporateCard::OnConfigure(const Job_Card_ContactChipData& job)
{
    ConfigureSorCorporateCard(*this, job);
}

// Neither the job nor the data is used; personalisation is the same for every job.
void SorCorporateCard::OnPersonalize(const Job_Card_ContactChipData&, bytes)
{
    PersonalizeGen1Card(*this, true);
}

} // namespace Dov::Ziruvorozo::Terminal
