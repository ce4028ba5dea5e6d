#include "Terminal/Card/CardManager.h"

namespace Dov::Ziruvorozo::Terminal {

CardManager::CardManager(ICommandHandler& handler, const std::string& name) : ComplexCardObject(handler, name) {}

} // namespace Dov::Ziruvorozo::Terminal
