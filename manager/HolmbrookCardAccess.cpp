// Card access of the window: the transaction with the reading channel for
// callers by name, the current card, and the PIN panel that the card data
// load fills.
#include "manager/GuiPost.h"
#include "manager/Holmbrook.h"
#include "manager/operations/PinOf.h"
#include "manager/operations/ReadingSession.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QGroupBox>
#include <QSpinBox>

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

void Holmbrook::LoadPin(QString id, QString descriptor)
{
    auto* group = ui.tabPins->findChild<QGroupBox*>(QStringLiteral("gb") + descriptor);
    if (group == nullptr)
        return;
    try {
        const auto card = CurrentCardOrThrow();
        const auto pin = Manager::PinOf(*card, id.toStdString());
        GuiPost::Show(group);
        const struct {
            const char* field;
            int value;
        } values[] = {
            {"MinLength", pin->GetMinLength().value_or(0)},
            {"MaxLength", pin->GetMaxLength().value_or(0)},
            {"MaxTries", pin->GetMaxTries()},
            {"RemTries", pin->GetRemTries()},
        };
        for (const auto& value : values) {
            if (auto* box = group->findChild<QSpinBox*>(QStringLiteral("sb") + descriptor + QLatin1String(value.field)))
                GuiPost::SetValue(box, value.value);
        }
    } catch (...) {
        GuiPost::Hide(group);
        return;
    }
    const CardStateLock state(*this);
    if (id == QLatin1String("01"))
        state->hasSignaturePin = true;
    else if (id == QLatin1String("02"))
        state->hasIdentificationPin = true;
    else if (id == QLatin1String("05"))
        state->hasPuk = true;
}

Holmbrook::CardPtr Holmbrook::ResetCurrentCard(const std::string& readerName)
{
    const CardStateLock state(*this);
    const auto reader = cardContext.GetReader(readerName);
    if (!reader)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    state->currentCard->Reset();
    state->currentCard = reader->GetCard();
    return state->currentCard;
}

Holmbrook::CardPtr Holmbrook::CurrentCardOrThrow()
{
    CardPtr card = CardStateLock(*this)->currentCard;
    if (!card)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    return card;
}
