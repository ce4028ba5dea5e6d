/*
 * Fakes a card that answers every command with 9000 and no data while recording each command, and
 * turns that record back into hexadecimal wire text. Send appends first and then compares the
 * optional refusal with the new count, so refusal numbers run from 1. LogicalHex rejoins command
 * chains, whose pieces carry the chaining bit in CLA until the last one.
 */
#include "tests/Terminal/Profiles/Configuration/RecordingHandler.h"

#include "Terminal/Foundation/Conversions.h"

namespace Dov::Ziruvorozo::Terminal::Testing {

namespace {

constexpr std::uint8_t ChainingBit = 0x10;

// Short commands get a one-byte Lc, while data over 255 bytes gets the extended form 00, high
// byte, low byte; 300 bytes, for example, give 00 01 2C. Le always follows as one byte, even when
// there is no data.
std::string WireText(const ApduCommand& command)
{
    bytes out{command.cla, command.ins, command.p1, command.p2};
    if (!command.data.empty()) {
        if (command.data.size() > 0xFF) {
            out.push_back(0x00);
            out.push_back(static_cast<std::uint8_t>(command.data.size() >> 8));
        }
        out.push_back(static_cast<std::uint8_t>(command.data.size()));
        out.insert(out.end(), command.data.begin(), command.data.end());
    }
    out.push_back(command.le);
    return ToString(out, Encoding::Hex);
}

} // namespace

ApduResponse RecordingHandler::Send(const ApduCommand& command)
{
    wire.push_back(command);
    if (refusal && refusal->command == wire.size())
        return ApduResponse{refusal->statusWord, {}};
    return ApduResponse{0x9000, {}};
}

void RecordingHandler::Clear()
{
    wire.clear();
    transactions.clear();
}

std::vector<std::string> RecordingHandler::WireHex() const
{
    std::vector<std::string> out;
    for (const auto& command : wire)
        out.push_back(WireText(command));
    return out;
}

std::vector<std::string> RecordingHandler::LogicalHex() const
{
    std::vector<std::string> out;
    std::optional<ApduCommand> pending;
    for (const auto& command : wire) {
        if (!pending) {
            pending = command;
        } else {
            pending->data.insert(pending->data.end(), command.data.begin(), command.data.end());
            pending->le = command.le;
        }
        if ((command.cla & ChainingBit) == 0) {
            pending->cla = static_cast<std::uint8_t>(pending->cla & ~ChainingBit);
            out.push_back(WireText(*pending));
            pending.reset();
        }
    }
    if (pending)
        out.push_back(WireText(*pending));
    return out;
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
