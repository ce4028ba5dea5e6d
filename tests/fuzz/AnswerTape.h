#pragma once

#include "Terminal/Apdu/ICommandHandler.h"

#include <cstddef>
#include <cstdint>

namespace Dov::Ziruvorozo::Terminal::Fuzz {

// A card connection whose answers come, one per command, from a tape of
// bytes: the fuzz input, or one recorded from the virtual card. Each entry is
// two bytes, big-endian, then that many bytes of the answer as the wire
// carries it (data, then SW1 SW2), cut at the tape's end. Two entries are
// events instead of lengths: FFFF, the connection was reset (-10), and FFFE,
// the card was removed (-13). When the tape is used up the card is gone.
// The commands sent are not looked at: the tape decides every answer.
class AnswerTape : public ICommandHandler {
public:
    static constexpr std::uint16_t ResetEntry = 0xFFFF;
    static constexpr std::uint16_t RemovedEntry = 0xFFFE;

    AnswerTape(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    std::uint8_t GetMaxDataLength() override { return 0xFF; }
    void BeginTransaction() override {}
    void EndTransaction() override {}
    bool IsPresent() override { return position < size; }
    void Reset() override {}
    ApduResponse Send(const ApduCommand& command) override;

    // Bytes of the tape not yet answered with, and whether a command found
    // the tape used up.
    std::size_t Remaining() const { return size - position; }
    bool RanOut() const { return ranOut; }

    // Appends one answer as an entry, for recording a tape.
    static void Append(bytes& tape, const ApduResponse& answer);

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
    bool ranOut = false;
};

} // namespace Dov::Ziruvorozo::Terminal::Fuzz
