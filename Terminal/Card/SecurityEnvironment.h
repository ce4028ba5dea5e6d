/*
 * Adds to the security data object an environment's proprietary value, always given at
 * construction, and its optional template, set later through SetTemplate.
 */
#pragma once

#include "Terminal/Card/SecurityDataObject.h"

#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A security environment of the applet and its template (tag 7B).
class SecurityEnvironment : public SecurityDataObject {
public:
    SecurityEnvironment(ICommandHandler& handler, const std::string& name, const bytes& accessRules,
        const bytes& proprietary01);
    ~SecurityEnvironment() override = default;

    const bytes& GetProprietary01() const { return Proprietary01; }
    const std::optional<bytes>& GetTemplate() const { return Template; }

    void SetProprietary01(const bytes& value) { Proprietary01 = value; }
    void SetTemplate(std::optional<bytes> value) { Template = std::move(value); }

private:
    bytes Proprietary01;
    // Stays std::nullopt until SetTemplate is called; passing std::nullopt clears it again.
    std::optional<bytes> Template;
};

} // namespace Dov::Ziruvorozo::Terminal
