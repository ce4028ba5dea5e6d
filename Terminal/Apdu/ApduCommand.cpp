/*
 * Builds card commands, encodes them as short-APDU bytes and splits a card's answer into data and
 * status word.
 */
#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Apdu/ApduResponse.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

ApduCommand MakeApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, bytes data, std::uint8_t le)
{
    ApduCommand command;
    command.cla = cla;
    command.ins = ins;
    command.p1 = p1;
    command.p2 = p2;
    command.data = std::move(data);
    command.le = le;
    return command;
}

ApduCommand MakeGetResponse(std::uint8_t le)
{
    return MakeApdu(0x00, 0xC0, 0x00, 0x00, {}, le);
}

bytes EncodeApdu(const ApduCommand& command)
{
    // The four header bytes always come first; a raw command appends its data untouched because it
    // already carries its own Lc and Le.
    bytes wire{command.cla, command.ins, command.p1, command.p2};
    if (command.isRaw) {
        wire.insert(wire.end(), command.data.begin(), command.data.end());
        return wire;
    }
    if (command.data.size() > 0xFF)
        throw TerminalException(ErrorCode::InvalidArgument, "Command data too long for a short APDU.");
    // Lc is written only when there are data. For example, three data bytes with Le 00 encode as
    // header, 03, the three bytes, 00: nine bytes in all.
    if (!command.data.empty()) {
        wire.push_back(static_cast<std::uint8_t>(command.data.size()));
        wire.insert(wire.end(), command.data.begin(), command.data.end());
    }
    wire.push_back(command.le);
    return wire;
}

ApduResponse DecodeApdu(const bytes& received)
{
    if (received.size() < 2)
        throw TerminalException(ErrorCode::InvalidResponse, "Response status word is missing.");
    ApduResponse response;
    const auto n = received.size();
    // The last two bytes are SW1 and SW2. For example, an answer of 90 00 gives status word 0x9000
    // and empty data.
    response.sw = static_cast<std::uint16_t>(received[n - 2] << 8 | received[n - 1]);
    response.data.assign(received.begin(), received.end() - 2);
    return response;
}

} // namespace Dov::Ziruvorozo::Terminal
