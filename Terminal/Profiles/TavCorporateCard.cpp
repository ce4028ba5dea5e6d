/*
 * The Tav corporate card. It only forwards its arguments to SorCorporateCard, which swaps in its
 * own label and provides the channel, configuration and personalisation behaviour.
 */
#include "Terminal/Profiles/TavCorporateCard.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

TavCorporateCard::TavCorporateCard(const std::string& readerName, const std::string& atr,
                                   std::shared_ptr<ICommandHandler> handler, bool cacheEnabled,
                                   const std::string& typeName, const std::string& displayName)
    : SorCorporateCard(readerName, atr, std::move(handler), cacheEnabled, typeName, displayName)
{
}

TavCorporateCard::~TavCorporateCard() = default;

} // namespace Dov::Ziruvorozo::Terminal
