#pragma once

#include "Terminal/Profiles/Gen2BaseCard.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The profile of the DOV eID second-generation card (label "DOV eID Gen2 Card"). Both second-generation profiles
// behave alike; the rest of the system tells them apart by type name.
class DovEidGen2Card : public Gen2BaseCard {
public:
    DovEidGen2Card(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
         bool cacheEnabled, const std::string& typeName, const std::string& displayName = std::string());
    ~DovEidGen2Card() override;

protected:
    std::shared_ptr<ISecureChannel> OnOpenSecureChannel(SecureChannelType type) override;
};

} // namespace Dov::Ziruvorozo::Terminal
