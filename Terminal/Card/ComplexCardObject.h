#pragma once

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Card/CardObject.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// A card object that sends its own commands through the card it lives on.
//
// The handler is not owned. When the handler is owned by a shared_ptr (every
// Card is) only a weak reference is kept, so an object that outlives its card
// fails with -13 "Card has been removed." rather than using a dead card. A
// handler that no shared_ptr owns (a stack object in a test) is kept as a plain
// reference and must outlive the object's use of it.
class ComplexCardObject : public CardObject {
public:
    ComplexCardObject(ICommandHandler& handler, const std::string& name);
    ~ComplexCardObject() override = default;

    // The card's channel, held alive for the caller's operation. Raises -13
    // when the card has gone.
    std::shared_ptr<ICommandHandler> GetCommandHandler() const;

private:
    std::weak_ptr<ICommandHandler> trackedHandler;
    ICommandHandler* untrackedHandler = nullptr;
};

} // namespace Dov::Ziruvorozo::Terminal
