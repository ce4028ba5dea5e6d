/*
 * Lets an in-process VirtualCard stand in for the library's command channel. Send encodes each
 * command, passes the bytes to the card's Transmit and decodes the answer. The atomic flags
 * present_ and resetPending_ model a pulled card and a reset by another program, and Send, Reset
 * and BeginTransaction check them before touching the card. Remove, Insert and ResetByOther are
 * the test's levers on that state.
 */
#include "tests/vcard/VirtualCardHandler.h"

#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal::Vcard {

VirtualCardHandler::VirtualCardHandler(std::shared_ptr<VirtualCard> card)
    : card_(std::move(card))
{
    // The card starts powered, matching present_ starting true.
    card_->PowerOn();
}

std::uint8_t VirtualCardHandler::GetMaxDataLength() { return 255; }

void VirtualCardHandler::BeginTransaction()
{
    if (!present_)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
    ++transactionDepth_;
}

void VirtualCardHandler::EndTransaction()
{
    // An unmatched EndTransaction leaves the depth at zero instead of going negative.
    if (transactionDepth_ > 0)
        --transactionDepth_;
}

bool VirtualCardHandler::IsPresent() { return present_; }

void VirtualCardHandler::Reset()
{
    if (!present_)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
    // A reset through this handler drops a pending foreign reset, so the next Send goes through.
    resetPending_ = false;
    card_->Reset();
}

ApduResponse VirtualCardHandler::Send(const ApduCommand& command)
{
    if (!present_)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
    // exchange reads and clears the flag in one step, so ConnectionReset is raised once only; that
    // command is neither counted nor sent to the card.
    if (resetPending_.exchange(false))
        throw TerminalException(ErrorCode::ConnectionReset, "Smart card connection has been reset.", "");
    ++apduCount_;
    // The card library's buffers wipe themselves; the virtual card keeps plain ones.
    const bytes wire = EncodeApdu(command);
    // The two byte types are copied across in both directions.
    const Bytes answer = card_->Transmit(Bytes(wire.begin(), wire.end()));
    return DecodeApdu(bytes(answer.begin(), answer.end()));
}

void VirtualCardHandler::Remove()
{
    present_ = false;
    card_->PowerOff();
}

void VirtualCardHandler::Insert()
{
    card_->PowerOn();
    // A fresh power-on also forgets a pending foreign reset.
    resetPending_ = false;
    present_ = true;
}

void VirtualCardHandler::ResetByOther()
{
    card_->Reset();
    resetPending_ = true;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
