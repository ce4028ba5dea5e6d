/*
 * Builds the version object, handing its name unchanged to SimpleCardObject<Version>.
 */
#include "Terminal/Card/AppletVersion.h"

namespace Dov::Ziruvorozo::Terminal {

AppletVersion::AppletVersion(const std::string& name) : SimpleCardObject<Version>(name) {}

} // namespace Dov::Ziruvorozo::Terminal
