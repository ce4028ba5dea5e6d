#include "Terminal/Card/ComplexCardObject.h"

#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

ComplexCardObject::ComplexCardObject(ICommandHandler& handler, const std::string& name)
    : CardObject(name), trackedHandler(handler.weak_from_this())
{
    // An expired weak reference cannot be told apart from "never owned" here,
    // but a handler being constructed on is alive, so an empty one means untracked.
    if (trackedHandler.expired())
        untrackedHandler = &handler;
}

std::shared_ptr<ICommandHandler> ComplexCardObject::GetCommandHandler() const
{
    if (untrackedHandler)
        return std::shared_ptr<ICommandHandler>(std::shared_ptr<ICommandHandler>(), untrackedHandler);
    auto handler = trackedHandler.lock();
    if (!handler)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    return handler;
}

} // namespace Dov::Ziruvorozo::Terminal
