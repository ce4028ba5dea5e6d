#pragma once

#include "Terminal/Card/ComplexCardObject.h"

#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// An ordered list of card objects read together (the card's certificate files).
template <typename T>
class SmartObjectCollection : public ComplexCardObject {
public:
    SmartObjectCollection(ICommandHandler& handler, const std::string& name) : ComplexCardObject(handler, name) {}
    ~SmartObjectCollection() override = default;

    std::vector<std::shared_ptr<T>>& GetItems() { return Items; }
    const std::vector<std::shared_ptr<T>>& GetItems() const { return Items; }

private:
    std::vector<std::shared_ptr<T>> Items;
};

} // namespace Dov::Ziruvorozo::Terminal
