#pragma once

#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Apdu/ApduResponse.h"
#include "Terminal/Apdu/ICommandHandler.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {

// A card that takes every command (9000, no data) and records it, with the
// card transactions around them. One command can be refused with a status
// word, to stop a configuration half-way.
class RecordingHandler : public ICommandHandler {
public:
    struct Refusal {
        std::size_t command; // 1 = the first command sent after Clear()
        std::uint16_t statusWord;
    };

    std::uint8_t GetMaxDataLength() override { return 0xFF; }
    void BeginTransaction() override { transactions.push_back({wire.size(), std::nullopt}); }
    void EndTransaction() override
    {
        if (!transactions.empty())
            transactions.back().end = wire.size();
    }
    bool IsPresent() override { return true; }
    void Reset() override {}
    ApduResponse Send(const ApduCommand& command) override;

    // Forgets what was sent (the card's construction reads its UID).
    void Clear();

    // Every command as it went to the card, chained pieces one by one.
    std::vector<std::string> WireHex() const;
    // Every command with its chained pieces joined into the one command they
    // carry, as hexadecimal wire text (CLA without the chaining bit).
    std::vector<std::string> LogicalHex() const;
    std::size_t WireCount() const { return wire.size(); }

    // (commands sent before the transaction began, commands sent before it ended)
    struct Transaction {
        std::size_t begin;
        std::optional<std::size_t> end;
    };
    std::vector<Transaction> transactions;

    std::optional<Refusal> refusal;

private:
    std::vector<ApduCommand> wire;
};

} // namespace Dov::Ziruvorozo::Terminal::Testing
