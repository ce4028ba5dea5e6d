/*
 * Stores the control-parameter values given at construction, handing the name and handler to
 * ComplexCardObject; the setters change the values afterwards.
 */
#include "Terminal/Card/SecurityDataObject.h"

namespace Dov::Ziruvorozo::Terminal {

SecurityDataObject::SecurityDataObject(ICommandHandler& handler, const std::string& name, const bytes& accessRules,
    std::uint8_t maxTries, std::uint8_t remTries, std::uint16_t maxUsage, std::uint16_t remUsage)
    : ComplexCardObject(handler, name), AccessRules(accessRules), MaxTries(maxTries), RemTries(remTries),
      RemUsage(remUsage), MaxUsage(maxUsage)
{
}

} // namespace Dov::Ziruvorozo::Terminal
