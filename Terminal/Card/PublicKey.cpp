/*
 * Constructs a public key by handing every value to KeyBase; its components start empty and are
 * filled through the setters.
 */
#include "Terminal/Card/PublicKey.h"

namespace Dov::Ziruvorozo::Terminal {

PublicKey::PublicKey(ICommandHandler& handler, const std::string& name, const bytes& accessRules,
    std::int16_t keySize, std::uint16_t maxUsage, std::uint16_t remUsage)
    : KeyBase(handler, name, accessRules, keySize, maxUsage, remUsage)
{
}

} // namespace Dov::Ziruvorozo::Terminal
