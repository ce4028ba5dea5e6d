#pragma once

#include "Terminal/Card/ComplexCardObject.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// Handle on the applet's life-cycle status. It holds no value: users ask the
// card through GetCommandHandler() with GetAppletStatus / SetAppletStatus, so
// the answer is always current.
class AppletStatus : public ComplexCardObject {
public:
    AppletStatus(ICommandHandler& handler, const std::string& name);
    ~AppletStatus() override = default;
};

} // namespace Dov::Ziruvorozo::Terminal
