#include "manager/operations/ActivateCard.h"

#include "manager/operations/PinOf.h"

#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/Pin.h"

namespace Dov::Ziruvorozo::Manager {

namespace {

// The PIN `reference` gets `value`, or blanks as long as its maximum length
// without one; a card that does not hold the PIN, or refuses the blanks, is
// left as it is.
void ResetPin(Terminal::Card& card, const std::string& reference, const std::string* value)
{
    if (value != nullptr) {
        PinOf(card, reference)->Reset(*value);
        return;
    }
    try {
        const auto pin = PinOf(card, reference);
        const std::size_t length = pin->GetMaxLength() ? *pin->GetMaxLength() : 0;
        pin->Reset(std::string(length, ' '));
    } catch (const std::exception&) {
    }
}

} // namespace

void ActivateCard(Terminal::Card& card, const std::string& initialPin, const std::string& identificationPin,
                  const std::string* signaturePin, const std::string* puk)
{
    const Terminal::CardSession session(card, Terminal::SecureChannelType::ProfileKeys);
    const auto pin = PinOf(card, "02");
    pin->Change(initialPin, identificationPin);
    pin->Verify(identificationPin);
    ResetPin(card, "01", signaturePin);
    ResetPin(card, "05", puk);
    card.SetAppletState(Terminal::AppletState::Activated);
}

} // namespace Dov::Ziruvorozo::Manager
