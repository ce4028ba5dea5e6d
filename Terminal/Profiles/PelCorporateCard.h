#pragma once

#include "Terminal/Profiles/DovEidBaseCard.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The corporate staff card of the Pel issuer; its remote channel uses section "CasServicePel".
class PelCorporateCard : public DovEidBaseCard {
public:
    // The label is "Card"; nothing is sent beyond what Card's constructor sends.
    PelCorporateCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
         bool cacheEnabled, const std::string& typeName, const std::string& displayName = std::string());
    ~PelCorporateCard() override;

protected:
    std::shared_ptr<ISecureChannel> OnOpenSecureChannel(SecureChannelType type) override;
    void OnConfigure(const Job_Card_ContactChipData& job) override;
    void OnPersonalize(const Job_Card_ContactChipData& job, bytes data) override;
};

} // namespace Dov::Ziruvorozo::Terminal
