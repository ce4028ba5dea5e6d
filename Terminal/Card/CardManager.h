#pragma once

#include "Terminal/Card/ComplexCardObject.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The card's applet-management object. The card-manager program adds its chip
// initialisation and applet loading on top of it.
class CardManager : public ComplexCardObject {
public:
    CardManager(ICommandHandler& handler, const std::string& name);
    ~CardManager() override = default;
};

} // namespace Dov::Ziruvorozo::Terminal
