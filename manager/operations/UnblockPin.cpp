/*
 * Verifies the PUK, then resets the chosen PIN, both in one profile-channel session; a Verify that
 * throws stops before the reset.
 */
#include "manager/operations/UnblockPin.h"

#include "manager/operations/PinOf.h"

#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/Pin.h"

namespace Dov::Ziruvorozo::Manager {

void UnblockPin(Terminal::Card& card, const std::string& reference, const std::string& puk,
                const std::string& replacement)
{
    const Terminal::CardSession session(card, Terminal::SecureChannelType::ProfileKeys);
    PinOf(card, "05")->Verify(puk);
    PinOf(card, reference)->Reset(replacement);
}

} // namespace Dov::Ziruvorozo::Manager
