#include "pkcs11/CardScope.h"

namespace Dov::Ziruvorozo::Pkcs11 {

using Terminal::SecureChannelType;

// A failure to open leaves the constructor before the body is done, and the
// transaction member ends the transaction on its way out.
CardScope::CardScope(Terminal::Card& card) : transaction(card), card(card)
{
    card.OpenSecureChannel(SecureChannelType::ProfileKeys);
}

CardScope::~CardScope()
{
    try {
        card.OpenSecureChannel(SecureChannelType::None);
    } catch (...) {
    }
}

} // namespace Dov::Ziruvorozo::Pkcs11
