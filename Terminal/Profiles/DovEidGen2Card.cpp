/*
 * Provides the second-generation eID profile, which fixes the label "DOV eID Gen2 Card", passes
 * everything else to Gen2BaseCard and opens secure channels through OpenGen2SecureChannel.
 */
#include "Terminal/Profiles/DovEidGen2Card.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

// The display name argument is ignored in favour of the fixed label.
DovEidGen2Card::DovEidGen2Card(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
    bool cacheEnabled, const std::string& typeName, const std::string&)
    : Gen2BaseCard(readerName, atr, std::move(handler), cacheEnabled, typeName, "DOV eID Gen2 Card")
{
}

DovEidGen2Card::~DovEidGen2Card() = default;

std::shared_ptr<ISecureChannel> DovEidGen2Card::OnOpenSecureChannel(SecureChannelType type)
{
    return OpenGen2SecureChannel(type);
}

} // namespace Dov::Ziruvorozo::Terminal
