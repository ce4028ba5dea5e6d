#include "pkcs11/CardScope.h"

namespace Dov::Ziruvorozo::Pkcs11 {

using Terminal::SecureChannelType;

// A failure to open leaves the constructor before the body is done, and the
// transaction member ends the transaction on its way out.
CardScope::CardScope(Terminal::Card& card) : transaction(card), card(card)
{
    OpenChannel();
}

CardScope::CardScope(Terminal::Card& card, ChannelWhenNeeded) : transaction(card), card(card) {}

CardScope::~CardScope()
{
    // Also when this scope opened none: whatever channel the card still
    // has ends here, as it would have on replacement.
    try {
        card.OpenSecureChannel(SecureChannelType::None);
    } catch (...) {
    }
}

void CardScope::OpenChannel()
{
    card.OpenSecureChannel(SecureChannelType::ProfileKeys);
    channelOpen = true;
}

} // namespace Dov::Ziruvorozo::Pkcs11
