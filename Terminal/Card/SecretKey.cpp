/*
 * Holds a symmetric key set's MAC and encryption keys; each is wiped when replaced through its
 * setter and again when the object is destroyed.
 */
#include "Terminal/Card/SecretKey.h"

#include "Terminal/Card/SecretWipe.h"

namespace Dov::Ziruvorozo::Terminal {

SecretKey::SecretKey(ICommandHandler& handler, const std::string& name, const bytes& accessRules,
    std::int16_t keySize, std::uint16_t maxUsage, std::uint16_t remUsage)
    : KeyBase(handler, name, accessRules, keySize, maxUsage, remUsage)
{
}

SecretKey::~SecretKey()
{
    WipeSecret(MacKey);
    WipeSecret(EncKey);
}

// Passing std::nullopt wipes and clears a key, so HoldsSecrets can become false.
void SecretKey::SetMacKey(std::optional<bytes> value) { ReplaceSecret(MacKey, std::move(value)); }
void SecretKey::SetEncKey(std::optional<bytes> value) { ReplaceSecret(EncKey, std::move(value)); }

} // namespace Dov::Ziruvorozo::Terminal
