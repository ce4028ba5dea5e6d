/*
 * Moves the card forward from the shown state, one step per state. An Installed card is configured
 * and a Configured card is personalised, each step followed by a reset and a fresh read whose
 * state chooses the next step.
 */
#include "manager/operations/PersonalizeCard.h"

#include "manager/operations/ReadingSession.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Manager {

using Terminal::AppletState;
using Terminal::ErrorCode;
using Terminal::TerminalException;

void PersonalizeCard(std::shared_ptr<Terminal::Card> card, const Job_Card_ContactChipData& chip, AppletState state,
                     const PersonalizationSteps& steps, const std::string& noChannelText)
{
    // The card after a reset, read again in a session of its own.
    const auto readAgain = [&] {
        card = steps.reconnect();
        const ReadingSession session(*card, noChannelText);
        state = steps.refresh(card);
    };
    if (state == AppletState::Installed) {
        card->Configure(chip);
        readAgain();
    }
    // The checks run in turn, so a card that reads Configured after its configuration reset is
    // personalised in the same call.
    if (state == AppletState::Configured) {
        {
            const ReadingSession session(*card, noChannelText);
            card->Personalize(chip, Terminal::bytes());
        }
        readAgain();
    }
    // The state checked here is the one read after the last reset, not the one passed in.
    if (state != AppletState::Personalised)
        throw TerminalException(ErrorCode::InvalidState, "Card state not valid");
}

} // namespace Dov::Ziruvorozo::Manager
