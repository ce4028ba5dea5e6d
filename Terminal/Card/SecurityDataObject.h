#pragma once

#include "Terminal/Card/ComplexCardObject.h"
#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A PIN, key, security environment or parameter set of the applet: the values
// of its control-parameter template A0. The name is its identifier as two
// hexadecimal digits ("01").
class SecurityDataObject : public ComplexCardObject {
public:
    // Maximum before remaining, as the card's templates list them.
    SecurityDataObject(ICommandHandler& handler, const std::string& name, const bytes& accessRules,
        std::uint8_t maxTries, std::uint8_t remTries, std::uint16_t maxUsage, std::uint16_t remUsage);
    ~SecurityDataObject() override = default;

    const bytes& GetAccessRules() const { return AccessRules; }
    std::uint8_t GetMaxTries() const { return MaxTries; }
    std::uint8_t GetRemTries() const { return RemTries; }
    std::uint16_t GetRemUsage() const { return RemUsage; }
    std::uint16_t GetMaxUsage() const { return MaxUsage; }

    void SetAccessRules(const bytes& value) { AccessRules = value; }
    void SetMaxTries(std::uint8_t value) { MaxTries = value; }
    void SetRemTries(std::uint8_t value) { RemTries = value; }
    void SetRemUsage(std::uint16_t value) { RemUsage = value; }
    void SetMaxUsage(std::uint16_t value) { MaxUsage = value; }

private:
    bytes AccessRules;
    std::uint8_t MaxTries;
    std::uint8_t RemTries;
    std::uint16_t RemUsage;
    std::uint16_t MaxUsage;
};

} // namespace Dov::Ziruvorozo::Terminal
