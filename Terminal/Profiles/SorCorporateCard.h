#pragma once

#include "Terminal/Profiles/DovEidBaseCard.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The corporate staff card of the Sor issuer (and, through TavCorporateCard, of the Tav issuer).
class SorCorporateCard : public DovEidBaseCard {
public:
    // The label is "Kestrona Card"; nothing is sent beyond what Card's constructor sends.
    SorCorporateCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
         bool cacheEnabled, const std::string& typeName, const std::string& displayName = std::string());
    ~SorCorporateCard() override;

protected:
    std::shared_ptr<ISecureChannel> OnOpenSecureChannel(SecureChannelType type) override;
    void OnConfigure(const Job_Card_ContactChipData& job) override;
    void OnPersonalize(const Job_Card_ContactChipData& job, bytes data) override;
};

} // namespace Dov::Ziruvorozo::Terminal
