#pragma once

#include "Terminal/Card/SimpleCardObject.h"
#include "Terminal/Card/Version.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The applet version, read once when the object is made.
class AppletVersion : public SimpleCardObject<Version> {
public:
    explicit AppletVersion(const std::string& name);
    ~AppletVersion() override = default;
};

} // namespace Dov::Ziruvorozo::Terminal
