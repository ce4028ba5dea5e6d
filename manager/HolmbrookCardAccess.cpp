// Card access of the window's multi-command operations: the transaction with
// a secure channel inside, and the PIN panel that the card data load fills.
#include "manager/GuiPost.h"
#include "manager/Holmbrook.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QGroupBox>
#include <QSpinBox>

using Dov::Ziruvorozo::Terminal::AppletStatus;
using Dov::Ziruvorozo::Terminal::Card;
using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::Pin;
using Dov::Ziruvorozo::Terminal::SecureChannelType;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace {

constexpr int NotConfigured = 1;

} // namespace

void Holmbrook::OpenChannel(Card& card)
{
    // The profile's own keys first; profiles without a channel of their own
    // take the lower types without opening one.
    for (const int type : {4, 3, 2}) {
        try {
            card.OpenSecureChannel(static_cast<SecureChannelType>(type));
            return;
        } catch (const TerminalException& e) {
            if (e.code == ErrorCode::CardRemoved)
                throw;
        }
    }
    if (card.GetSecureChannelType() != SecureChannelType::None)
        return;
    // A chip whose applet is not configured yet holds no channel keys: the
    // configuration writes them. Such a chip is read and configured plain.
    try {
        const auto status = card.Get<AppletStatus>("");
        if (status && Dov::Ziruvorozo::Terminal::GetAppletStatus(*status->GetCommandHandler()) <= NotConfigured)
            return;
    } catch (const TerminalException& e) {
        if (e.code == ErrorCode::CardRemoved)
            throw;
    }
    throw TerminalException(ErrorCode::InternalError, tr("Unable to open secure channel.").toStdString());
}

void Holmbrook::OpenSecureChannel(CardPtr card)
{
    if (!card)
        return;
    card->BeginTransaction();
    try {
        OpenChannel(*card);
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
        const auto pin = card->Get<Pin>(id.toStdString());
        if (!pin)
            throw TerminalException(ErrorCode::InvalidState, "PIN object not found.");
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
    if (id == QLatin1String("01"))
        hasSignaturePin = true;
    else if (id == QLatin1String("02"))
        hasIdentificationPin = true;
    else if (id == QLatin1String("05"))
        hasPuk = true;
}

Holmbrook::CardPtr Holmbrook::ResetCurrentCard(const std::string& readerName)
{
    const auto reader = cardContext.GetReader(readerName);
    if (!reader)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    currentCard->Reset();
    currentCard = reader->GetCard();
    return currentCard;
}

Holmbrook::CardPtr Holmbrook::CurrentCardOrThrow() const
{
    CardPtr card = currentCard;
    if (!card)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    return card;
}
