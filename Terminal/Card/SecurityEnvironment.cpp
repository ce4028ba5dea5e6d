/*
 * Creates an environment with zero tries and 0xFF00 as both maximum and remaining usage, keeping
 * its proprietary value; its template starts empty.
 */
#include "Terminal/Card/SecurityEnvironment.h"

namespace Dov::Ziruvorozo::Terminal {

SecurityEnvironment::SecurityEnvironment(ICommandHandler& handler, const std::string& name, const bytes& accessRules,
    const bytes& proprietary01)
    : SecurityDataObject(handler, name, accessRules, 0, 0, 0xFF00, 0xFF00), Proprietary01(proprietary01)
{
}

} // namespace Dov::Ziruvorozo::Terminal
