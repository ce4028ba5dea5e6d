#pragma once

#include "Terminal/Card/CardObject.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A card object holding one plain value read from the card. Storing a value
// raises no property change: the value is set once, by the object's creator.
template <typename T>
class SimpleCardObject : public CardObject {
public:
    explicit SimpleCardObject(const std::string& name) : CardObject(name), Value() {}
    ~SimpleCardObject() override = default;

    void SetValue(T value)
    {
        if (value == Value)
            return;
        Value = std::move(value);
    }

    const T& GetValue() const { return Value; }

private:
    T Value;
};

} // namespace Dov::Ziruvorozo::Terminal
