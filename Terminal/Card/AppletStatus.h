#pragma once

#include "Terminal/Card/ComplexCardObject.h"

#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The applet's life-cycle state: the one status byte the card keeps (the
// applet status commands read and write it as that byte).
enum class AppletState : std::uint8_t {
    // Also what a card without the applet reports.
    NotInstalled = 0,
    // Installed, not configured yet.
    Installed = 1,
    // Configured, not personalised yet.
    Configured = 2,
    // Personalised, not activated yet: the holder's PINs are still the initial ones.
    Personalised = 3,
    Activated = 4,
    Locked = 5,
};

// Handle on the applet's life-cycle status. It holds no value: users ask the
// card through GetCommandHandler() with GetAppletStatus / SetAppletStatus, so
// the answer is always current.
class AppletStatus : public ComplexCardObject {
public:
    AppletStatus(ICommandHandler& handler, const std::string& name);
    ~AppletStatus() override = default;
};

} // namespace Dov::Ziruvorozo::Terminal
