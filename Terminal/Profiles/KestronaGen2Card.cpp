/*
 * Kestrona's second-generation card. It always passes the fixed label "Kestrona Gen2 Card" to
 * Gen2BaseCard, ignoring the display name it is given, and opens every secure channel through the
 * base class's second-generation routine.
 */
#include "Terminal/Profiles/KestronaGen2Card.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

KestronaGen2Card::KestronaGen2Card(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
    bool cacheEnabled, const std::string& typeName, const std::string&)
    : Gen2BaseCard(readerName, atr, std::move(handler), cacheEnabled, typeName, "Kestrona Gen2 Card")
{
}

KestronaGen2Card::~KestronaGen2Card() = default;

std::shared_ptr<ISecureChannel> KestronaGen2Card::OnOpenSecureChannel(SecureChannelType type)
{
    return OpenGen2SecureChannel(type);
}

} // namespace Dov::Ziruvorozo::Terminal
