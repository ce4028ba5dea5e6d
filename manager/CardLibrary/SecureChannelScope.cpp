#include "manager/CardLibrary/SecureChannelScope.h"

#include "Terminal/Card/CardBase.h"

namespace Dov::Ziruvorozo::Terminal {

SecureChannelScope::SecureChannelScope(CardBase& card) noexcept : card(card)
{
}

SecureChannelScope::SecureChannelScope(CardBase& card, SecureChannelType type) : card(card)
{
    card.OpenSecureChannel(type);
}

SecureChannelScope::~SecureChannelScope()
{
    try {
        card.OpenSecureChannel(SecureChannelType::None);
    } catch (...) {
        // The transaction around the scope is ended all the same.
    }
}

} // namespace Dov::Ziruvorozo::Terminal
