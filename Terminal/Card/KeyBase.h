#pragma once

#include "Terminal/Card/SecurityDataObject.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// What every key object has: its size in bytes and the content flag.
class KeyBase : public SecurityDataObject {
public:
    ~KeyBase() override = default;

    std::int16_t GetKeySize() const { return KeySize; }
    const std::optional<std::uint8_t>& GetContentFlag() const { return ContentFlag; }

    void SetKeySize(std::int16_t value) { KeySize = value; }
    void SetContentFlag(std::optional<std::uint8_t> value) { ContentFlag = value; }

protected:
    // Keys have no tries.
    KeyBase(ICommandHandler& handler, const std::string& name, const bytes& accessRules, std::int16_t keySize,
        std::uint16_t maxUsage, std::uint16_t remUsage);

private:
    std::int16_t KeySize;
    std::optional<std::uint8_t> ContentFlag;
};

} // namespace Dov::Ziruvorozo::Terminal
