#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// One command for the card. Producers fill every field; `isRaw` says that
// `data` already holds everything after the header (Lc, body and Le), as the
// second-generation secure channel writes it.
class ApduCommand {
public:
    virtual ~ApduCommand() = default;

    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    bytes data;
    std::uint8_t le = 0;
    bool isRaw = false;
};

// An ordinary (not raw) command.
ApduCommand MakeApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, bytes data = {},
                     std::uint8_t le = 0x00);

// GET RESPONSE for the `le` bytes a 61xx answer announced.
ApduCommand MakeGetResponse(std::uint8_t le);

// Short-APDU wire form: header, then Lc and data when there are data, then Le;
// a raw command is the header followed by its data untouched. An ordinary
// command with more than 255 data bytes cannot be encoded and raises -4.
bytes EncodeApdu(const ApduCommand& command);

} // namespace Dov::Ziruvorozo::Terminal
