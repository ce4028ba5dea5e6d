/*
 * Constructs a key as a security data object with zero tries and the given usage counters, and
 * keeps its byte size.
 */
#include "Terminal/Card/KeyBase.h"

namespace Dov::Ziruvorozo::Terminal {

KeyBase::KeyBase(ICommandHandler& handler, const std::string& name, const bytes& accessRules, std::int16_t keySize,
    std::uint16_t maxUsage, std::uint16_t remUsage)
    : SecurityDataObject(handler, name, accessRules, 0, 0, maxUsage, remUsage), KeySize(keySize)
{
}

} // namespace Dov::Ziruvorozo::Terminal
