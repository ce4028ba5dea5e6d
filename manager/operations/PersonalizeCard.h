#pragma once

#include "manager/operations/Reconnect.h"

#include "Terminal/Card/AppletStatus.h"

#include <functional>
#include <memory>
#include <string>

class Job_Card_ContactChipData;

namespace Dov::Ziruvorozo::Manager {

// What the window does between the card steps of a personalisation.
struct PersonalizationSteps {
    // Resets the card and gives the reader's card anew.
    Reconnect reconnect;
    // Shows the state of the card, which the call reads inside the card's
    // reading session, and gives the state shown.
    std::function<Terminal::AppletState(const std::shared_ptr<Terminal::Card>&)> refresh;
};

// A card is made the holder's from the chip data of a personalisation job,
// from the state the window shows (`state`): an Installed applet is
// configured (the profile runs its own transaction and channels), then
// reset and read again; a Configured one is personalised in a reading
// session, then reset and read again. The card must end Personalised (not
// activated yet): any other state raises -3 "Card state not valid", so that
// a card left halfway is not reported as personalised. The reading sessions
// fail with `noChannelText` where no channel opens (see ReadingSession).
void PersonalizeCard(std::shared_ptr<Terminal::Card> card, const Job_Card_ContactChipData& chip,
                     Terminal::AppletState state, const PersonalizationSteps& steps, const std::string& noChannelText);

} // namespace Dov::Ziruvorozo::Manager
