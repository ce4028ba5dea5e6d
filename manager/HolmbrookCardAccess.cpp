// Card access of the window: the transaction with the reading channel for
// callers by name, the current card, and a card's reset during a task.
#include "manager/Holmbrook.h"
#include "manager/operations/ReadingSession.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/TerminalException.h"

using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::SecureChannelType;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace Manager = Dov::Ziruvorozo::Manager;

std::string Holmbrook::NoChannelText()
{
    return tr("Unable to open secure channel.").toStdString();
}

void Holmbrook::OpenSecureChannel(CardPtr card)
{
    if (!card)
        return;
    card->BeginTransaction();
    try {
        Manager::OpenReadingChannel(*card, NoChannelText());
    } catch (...) {
        // Nobody releases a card whose opening failed: end the transaction here.
        try {
            card->EndTransaction();
        } catch (...) {
        }
        throw;
    }
}

void Holmbrook::CloseSecureChannel(CardPtr card)
{
    if (!card)
        return;
    try {
        card->OpenSecureChannel(SecureChannelType::None);
    } catch (...) {
        // The transaction is ended all the same.
    }
    try {
        card->EndTransaction();
    } catch (...) {
    }
}

void Holmbrook::ResetCard(ViewTicket& ticket)
{
    const auto reader = cardContext.GetReader(ticket.card->GetName());
    if (!reader)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    ticket.card->Reset();
    CardPtr fresh = reader->GetCard();
    // A reset chip may answer as another card: the window follows the
    // reader's card from now on, while it still shows the one reset.
    ShowFor(ticket, [this, fresh] { cardState.currentCard = fresh; });
    ticket.card = std::move(fresh);
}

Holmbrook::CardPtr Holmbrook::CurrentCardOrThrow() const
{
    if (!cardState.currentCard)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    return cardState.currentCard;
}
