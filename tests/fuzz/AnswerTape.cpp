/*
 * Replays a tape of answers: each Send takes one two-byte big-endian entry and either throws the
 * event it names or returns that many following bytes decoded as a card answer. Append writes an
 * answer back in the same entry form, so a recorded tape reads back entry for entry.
 */
#include "tests/fuzz/AnswerTape.h"

#include "Terminal/Foundation/TerminalException.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Fuzz {

ApduResponse AnswerTape::Send(const ApduCommand&)
{
    // A lone trailing byte cannot hold an entry, so it is skipped by moving to the end; from then
    // on IsPresent is false and every Send throws again.
    if (size - position < 2) {
        position = size;
        ranOut = true;
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    }
    const std::uint16_t entry = static_cast<std::uint16_t>(data[position] << 8 | data[position + 1]);
    position += 2;
    if (entry == ResetEntry)
        throw TerminalException(ErrorCode::ConnectionReset, "Card connection has been reset.");
    if (entry == RemovedEntry)
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
    // The length is clipped to what is left: entry 0010 with 5 bytes remaining yields those 5
    // bytes and ends the tape.
    const std::size_t length = std::min<std::size_t>(entry, size - position);
    const bytes received(data + position, data + position + length);
    position += length;
    // The library's own split: fewer than two bytes raise -5 as from a reader.
    return DecodeApdu(received);
}

void AnswerTape::Append(bytes& tape, const ApduResponse& answer)
{
    // The entry length counts the two status bytes, so an answer with 3 data bytes is written as
    // 0005 followed by 5 bytes.
    const std::size_t length = answer.data.size() + 2;
    tape.push_back(static_cast<std::uint8_t>(length >> 8));
    tape.push_back(static_cast<std::uint8_t>(length));
    tape.insert(tape.end(), answer.data.begin(), answer.data.end());
    tape.push_back(static_cast<std::uint8_t>(answer.sw >> 8));
    tape.push_back(static_cast<std::uint8_t>(answer.sw));
}

} // namespace Dov::Ziruvorozo::Terminal::Fuzz
