/*
 * Builds the status handle, passing handler and name unchanged to ComplexCardObject.
 */
#include "Terminal/Card/AppletStatus.h"

namespace Dov::Ziruvorozo::Terminal {

AppletStatus::AppletStatus(ICommandHandler& handler, const std::string& name) : ComplexCardObject(handler, name) {}

} // namespace Dov::Ziruvorozo::Terminal
