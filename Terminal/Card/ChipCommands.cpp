/*
 * Builds the boot-loader and card-manager commands and sends each through Exchange, so a refusal
 * thrown by the handler and a status word it returns are judged alike. Select and Write first map
 * the one refusal status they know to their own exception. RequireSuccess then turns any other
 * non-success status into a StatusWordException.
 */
#include "Terminal/Card/ChipCommands.h"

#include "Terminal/Apdu/StatusWords.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {


// Data grouping 0070 (length 04) holding DF33 = FF: card manager off.
const bytes DisableCardManagerData{0x00, 0x70, 0x04, 0xDF, 0x33, 0x01, 0xFF};

// Sends and returns the final status word; a card handler's own refusal
// comes back as its status word too, so both kinds of handler are judged alike.
std::uint16_t Exchange(ICommandHandler& handler, const ApduCommand& command)
{
    // Only an InvalidResponse carrying a nonzero status word is unwrapped; any other error, or one
    // without a status, propagates unchanged.
    try {
        return handler.Send(command).sw;
    } catch (const TerminalException& e) {
        if (e.code == ErrorCode::InvalidResponse && e.StatusWord() != 0)
            return e.StatusWord();
        throw;
    }
}

void RequireSuccess(std::uint16_t sw)
{
    if (!StatusWords::IsSuccess(sw))
        throw StatusWordException(sw);
}

// Every simple command uses P2 00 and Le 00, so only CLA, INS, P1 and the optional data differ
// between them.
void SendSimple(ICommandHandler& handler, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, bytes data = {})
{
    RequireSuccess(Exchange(handler, MakeApdu(cla, ins, p1, 0x00, std::move(data), 0x00)));
}

} // namespace

void Select(ICommandHandler& handler, const bytes& aid)
{
    // Checked before anything is sent, so a short AID never reaches the card.
    if (aid.size() < 4)
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid aid size.");
    const std::uint16_t sw = Exchange(handler, MakeApdu(0x00, 0xA4, 0x04, 0x00, aid, 0x00));
    // Tested before RequireSuccess so this status gets its own message rather than the generic
    // StatusWordException.
    if (sw == StatusWords::ReferenceDataNotUsable)
        throw TerminalException(ErrorCode::InvalidOperation, "Wrong Kt or Fused card", std::string(), sw);
    RequireSuccess(sw);
}

void Write(ICommandHandler& handler, const bytes& address, const bytes& data)
{
    if (address.size() != 3)
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid address.");
    // The address bytes become CLA, P1 and P2; for example, address 80 01 02 is sent as 80 D6 01
    // 02.
    const std::uint16_t sw = Exchange(handler, MakeApdu(address[0], 0xD6, address[1], address[2], data, 0x00));
    // Same status as in Select, but here it is reported as a bad argument with the boot-loader's
    // own explanation.
    if (sw == StatusWords::ReferenceDataNotUsable)
        throw TerminalException(ErrorCode::InvalidArgument,
                                "Number of data bytes in the APDU does not match Lc, the address is outside the "
                                "allowed bounds or if the write command is sent before BOOT.",
                                std::string(), sw);
    RequireSuccess(sw);
}

void Boot(ICommandHandler& handler)
{
    SendSimple(handler, 0x00, 0xF0, 0x00);
}

void Protect(ICommandHandler& handler)
{
    SendSimple(handler, 0x00, 0x10, 0x00);
}

void Fuse(ICommandHandler& handler)
{
    // Fuse differs from Boot and Protect only in its instruction byte, 00.
    SendSimple(handler, 0x00, 0x00, 0x00);
}

void DisableCardManager(ICommandHandler& handler)
{
    // Unlike the other commands, this one uses class byte 80 and P1 80 and carries the prebuilt
    // data grouping.
    SendSimple(handler, 0x80, 0xE2, 0x80, DisableCardManagerData);
}

} // namespace Dov::Ziruvorozo::Terminal
