#pragma once

namespace Dov::Ziruvorozo::Terminal {

// Common type of the entries of a card's action table; the card owns and
// deletes its functors through it.
class FunctorBase {
public:
    virtual ~FunctorBase() = default;
};

} // namespace Dov::Ziruvorozo::Terminal
