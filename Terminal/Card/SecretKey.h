#pragma once

#include "Terminal/Card/KeyBase.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A symmetric key set on the card: its MAC key and its encryption key.
class SecretKey : public KeyBase {
public:
    SecretKey(ICommandHandler& handler, const std::string& name, const bytes& accessRules, std::int16_t keySize,
        std::uint16_t maxUsage, std::uint16_t remUsage);
    // Wipes the keys.
    ~SecretKey() override;

    const std::optional<bytes>& GetMacKey() const { return MacKey; }
    const std::optional<bytes>& GetEncKey() const { return EncKey; }

    void SetMacKey(std::optional<bytes> value);
    void SetEncKey(std::optional<bytes> value);

    bool HoldsSecrets() const override { return MacKey || EncKey; }

private:
    std::optional<bytes> MacKey;
    std::optional<bytes> EncKey;
};

} // namespace Dov::Ziruvorozo::Terminal
