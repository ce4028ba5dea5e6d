#include "pkcs11/CardScope.h"

namespace Dov::Ziruvorozo::Pkcs11 {

using Terminal::SecureChannelType;

CardScope::CardScope(Terminal::Card& card) : card(card)
{
    card.BeginTransaction();
    try {
        card.OpenSecureChannel(SecureChannelType::ProfileKeys);
    } catch (...) {
        try {
            card.EndTransaction();
        } catch (...) {
        }
        throw;
    }
}

CardScope::~CardScope()
{
    try {
        card.OpenSecureChannel(SecureChannelType::None);
    } catch (...) {
    }
    try {
        card.EndTransaction();
    } catch (...) {
    }
}

} // namespace Dov::Ziruvorozo::Pkcs11
