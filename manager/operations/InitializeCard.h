#pragma once

#include "manager/operations/Reconnect.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Manager {

// A blank chip becomes a card the applet runs on. The four applet packages of
// `appletDirectory` ("sdosystem.cap", "filesystem.cap", "util.cap",
// "iasecc.cap") are read and checked before the chip is touched, so that a
// wrong folder or a damaged package leaves the chip as it was, not set up
// halfway; the chip keys are read then (ChipKeys). The boot loader sets the
// chip up (root applet, keys, answer to reset, protection) in one
// transaction; after a reset the card manager, in a session with secure-
// channel type 1, loads the packages in order, installs the applet and
// switches itself off; a last reset leaves the card as the program finds
// it. Gives the card after that reset.
std::shared_ptr<Terminal::Card> InitializeCard(std::shared_ptr<Terminal::Card> card,
                                               const std::string& appletDirectory, const Reconnect& reconnect);

} // namespace Dov::Ziruvorozo::Manager
