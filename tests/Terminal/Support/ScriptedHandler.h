#pragma once

// A command channel for tests: plays a script of expected commands and the
// card's answers, and records every command it was given.

#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Apdu/ApduResponse.h"
#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {

// Hexadecimal text with optional blanks ("00 A4 00 0C") to bytes.
inline bytes Hex(const std::string& text)
{
    std::string compact;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact.push_back(c);
    return ToByteVector(compact, Encoding::Hex);
}

inline std::string HexText(const bytes& data)
{
    return ToString(data, Encoding::Hex);
}

// The wire form of a command; an ordinary command with more data than a short
// APDU holds is shown with a three-byte Lc (00 hi lo), so tests can still compare it.
inline bytes Wire(const ApduCommand& command)
{
    if (command.isRaw || command.data.size() <= 0xFF)
        return EncodeApdu(command);
    bytes wire{command.cla, command.ins, command.p1, command.p2, 0x00,
               static_cast<std::uint8_t>(command.data.size() >> 8), static_cast<std::uint8_t>(command.data.size())};
    wire.insert(wire.end(), command.data.begin(), command.data.end());
    wire.push_back(command.le);
    return wire;
}

class ScriptedHandler : public ICommandHandler {
public:
    // Like the card object: every final status word but 9000 and 6282 raises
    // -5 with the status word as text. Off, answers pass through as they are.
    bool raiseOnStatus = false;
    std::uint8_t maxDataLength = 0xFF;
    std::vector<ApduCommand> sent;

    // Expect exactly these wire bytes and answer with `response` (data then SW, hex).
    ScriptedHandler& Expect(const std::string& command, const std::string& response)
    {
        steps.push_back({Hex(command), true, Hex(response), {}});
        return *this;
    }

    // Answer the next command, whatever it is.
    ScriptedHandler& Answer(const std::string& response)
    {
        steps.push_back({{}, false, Hex(response), {}});
        return *this;
    }

    ScriptedHandler& AnswerBytes(const bytes& response)
    {
        steps.push_back({{}, false, response, {}});
        return *this;
    }

    // Raise instead of answering (a removed or reset card).
    ScriptedHandler& Throw(ErrorCode code, const std::string& message)
    {
        steps.push_back({{}, false, {}, [code, message] { throw TerminalException(code, message); }});
        return *this;
    }

    bool Done() const { return steps.empty(); }
    std::size_t Remaining() const { return steps.size(); }

    std::vector<std::string> SentHex() const
    {
        std::vector<std::string> out;
        for (const auto& command : sent)
            out.push_back(HexText(Wire(command)));
        return out;
    }

    std::uint8_t GetMaxDataLength() override { return maxDataLength; }
    void BeginTransaction() override {}
    void EndTransaction() override {}
    bool IsPresent() override { return true; }
    void Reset() override {}

    ApduResponse Send(const ApduCommand& command) override
    {
        sent.push_back(command);
        const bytes wire = Wire(command);
        if (steps.empty()) {
            ADD_FAILURE() << "unexpected command " << HexText(wire);
            return ApduResponse{0x6F00, {}};
        }
        Step step = steps.front();
        steps.pop_front();
        if (step.checkBytes) {
            EXPECT_EQ(HexText(step.expected), HexText(wire)) << "command #" << sent.size();
        }
        if (step.raise)
            step.raise();
        ApduResponse response = DecodeApdu(step.response);
        if (raiseOnStatus && response.sw != 0x9000 && response.sw != 0x6282)
            throw StatusWordException(response.sw);
        return response;
    }

private:
    struct Step {
        bytes expected;
        bool checkBytes;
        bytes response;
        std::function<void()> raise;
    };
    std::deque<Step> steps;
};

} // namespace Dov::Ziruvorozo::Terminal::Testing
