#pragma once

#include "Terminal/Profiles/DovEidBaseCard.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The eID card.
class DovEidCard : public DovEidBaseCard {
public:
    // The label is "DOV eID Card"; nothing is sent beyond what Card's constructor sends.
    DovEidCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
         bool cacheEnabled, const std::string& typeName, const std::string& displayName = std::string());
    ~DovEidCard() override;

    // Has the signing service sign data groups 1 to 7 and returns the
    // document security object it answers (RetrieveSod; uses nothing of the card).
    static bytes RetreiveSod(const bytes& dataGroup1, const bytes& dataGroup2, const bytes& dataGroup3,
                             const bytes& dataGroup4, const bytes& dataGroup5, const bytes& dataGroup6,
                             const bytes& dataGroup7);

protected:
    std::shared_ptr<ISecureChannel> OnOpenSecureChannel(SecureChannelType type) override;
    void OnConfigure(const Job_Card_ContactChipData& job) override;
    void OnPersonalize(const Job_Card_ContactChipData& job, bytes data) override;
};

} // namespace Dov::Ziruvorozo::Terminal
