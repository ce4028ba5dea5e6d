/*
 * Binds a card's transaction and secure channel to one object: the constructor begins the
 * transaction and then opens the channel, and Close undoes both in reverse order.
 */
#include "manager/CardLibrary/CardSession.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

CardSession::CardSession(std::shared_ptr<Card> card, SecureChannelType type) : card(std::move(card))
{
    if (!this->card)
        throw TerminalException(ErrorCode::InvalidState, "No card.");
    this->card->BeginTransaction();
    try {
        this->card->OpenSecureChannel(type);
    } catch (...) {
        Close();
        throw;
    }
}

CardSession::~CardSession()
{
    Close();
}

void CardSession::Close() noexcept
{
    if (!card)
        return;
    // Emptying the member first makes a second Close, or the destructor after an explicit Close,
    // return at once.
    const auto released = std::move(card);
    card.reset();
    try {
        released->OpenSecureChannel(SecureChannelType::None);
    } catch (...) {
        // The transaction is ended below all the same.
    }
    try {
        released->EndTransaction();
    } catch (...) {
    }
}

} // namespace Dov::Ziruvorozo::Terminal
