#include "Terminal/Card/CardSession.h"

namespace Dov::Ziruvorozo::Terminal {

// A failure to open leaves the constructor before its body is done, and the
// transaction member ends the transaction on its way out.
CardSession::CardSession(Card& card, SecureChannelType type) : transaction(card), card(card)
{
    if (type != SecureChannelType::None)
        Open(type);
}

CardSession::~CardSession()
{
    // Also when this session opened none: a channel another operation left
    // open ends here, as it would have on replacement.
    try {
        card.OpenSecureChannel(SecureChannelType::None);
    } catch (...) {
    }
}

void CardSession::Open(SecureChannelType type)
{
    card.OpenSecureChannel(type);
    opened = type != SecureChannelType::None;
}

} // namespace Dov::Ziruvorozo::Terminal
