/*
 * Builds a family's card through the card registry over the given handler, then wipes what a
 * recording handler logged while the card was being built.
 */
#include "tests/Terminal/Profiles/Configuration/FamilyProfile.h"

#include "Terminal/Card/CardRegistry.h"
#include "Terminal/Profiles/CardProfiles.h"
#include "tests/Terminal/Profiles/Configuration/RecordingHandler.h"

namespace Dov::Ziruvorozo::Terminal::Testing {

std::shared_ptr<Card> ProfileOver(Vcard::CardFamily family, std::shared_ptr<ICommandHandler> handler)
{
    RegisterCardProfiles();
    // The cast happens before the move below, because the move leaves handler empty.
    auto* recording = dynamic_cast<RecordingHandler*>(handler.get());
    auto card =
        CardRegistry::Instance().Get("Virtual Reader 0", Vcard::AtrsOf(family).front(), std::move(handler), true);
    if (recording != nullptr)
        recording->Clear();
    return card;
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
