#pragma once

#include "Terminal/Profiles/SorCorporateCard.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The corporate staff card of the Tav issuer: the Sor card in every respect
// (label, key pair, remote settings, configuration, personalisation) but its
// type name.
class TavCorporateCard : public SorCorporateCard {
public:
    TavCorporateCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
                     bool cacheEnabled, const std::string& typeName, const std::string& displayName = std::string());
    ~TavCorporateCard() override;
};

} // namespace Dov::Ziruvorozo::Terminal
