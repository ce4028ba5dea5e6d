/*
 * Provides the eID card profile on the first-generation base with a fixed label. Secure channels
 * use the DovEid channel keys or the default remote service, configuration is delegated to
 * ConfigureDovEidCard, and personalization only logs and sets the applet state.
 */
#include "Terminal/Profiles/DovEidCard.h"

#include "Terminal/Profiles/Configuration/Configurations.h"
#include "Terminal/Profiles/Gen1SecureChannel.h"
#include "Terminal/Profiles/SodRetrieval.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

// The display name argument is ignored; the label is always "DOV eID Card".
DovEidCard::DovEidCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
    bool cacheEnabled, const std::string& typeName, const std::string&)
    : DovEidBaseCard(readerName, atr, std::move(handler), cacheEnabled, typeName, "DOV eID Card")
{
}

DovEidCard::~DovEidCard() = default;

bytes DovEidCard::RetreiveSod(const bytes& dataGroup1, const bytes& dataGroup2, const bytes& dataGroup3,
                              const bytes& dataGroup4, const bytes& dataGroup5, const bytes& dataGroup6,
                              const bytes& dataGroup7)
{
    // Forwards every data group unchanged and in the same order to RetrieveSod.
    return RetrieveSod(dataGroup1, dataGroup2, dataGroup3, dataGroup4, dataGroup5, dataGroup6, dataGroup7);
}

std::shared_ptr<ISecureChannel> DovEidCard::OnOpenSecureChannel(SecureChannelType type)
{
    // Profile keys select keys.DovEid; the remote case with CasService reads its settings from
    // Config::Instance.
    return OpenGen1SecureChannel(
        *this, type, [](const ChannelKeys& keys) -> const ChannelKeyPair& { return keys.DovEid; },
        RemoteServiceSection::CasService);
}

void DovEidCard::OnConfigure(const Job_Card_ContactChipData& job)
{
    ConfigureDovEidCard(*this, job);
}

// The job and data are unused; with true, the status line is logged before the applet state
// becomes Personalised.
void DovEidCard::OnPersonalize(const Job_Card_ContactChipData&, bytes)
{
    PersonalizeGen1Card(*this, true);
}

} // namespace Dov::Ziruvorozo::Terminal
