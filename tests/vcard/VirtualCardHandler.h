#pragma once

#include "Terminal/Apdu/ICommandHandler.h"
#include "tests/vcard/VirtualCard.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// The virtual card behind the library's command channel, in the place of a
// PC/SC connection: commands are encoded as on the wire, the card answers,
// the answer is split into data and status word. Tests can pull the card,
// put it back, or reset it behind the library's back.
class VirtualCardHandler : public ICommandHandler {
public:
    explicit VirtualCardHandler(std::shared_ptr<VirtualCard> card);

    std::uint8_t GetMaxDataLength() override; // 255, as a PC/SC connection
    void BeginTransaction() override;        // -13 when the card is out
    void EndTransaction() override;
    bool IsPresent() override;
    void Reset() override;                    // warm reset of the card
    // Raises -13 when the card is out, -10 once after ResetByOther.
    ApduResponse Send(const ApduCommand& command) override;

    VirtualCard& Card() { return *card_; }
    // Commands sent through this handler.
    std::uint64_t ApduCount() const { return apduCount_; }
    void ResetApduCount() { apduCount_ = 0; }
    void Remove();
    void Insert(); // a fresh power-on
    // Another program reset the card: it forgets its state and the next
    // command of this handler fails as PC/SC reports it (-10).
    void ResetByOther();
    int TransactionDepth() const { return transactionDepth_; }

private:
    std::shared_ptr<VirtualCard> card_;
    std::atomic<std::uint64_t> apduCount_{0};
    std::atomic<bool> present_{true};
    std::atomic<bool> resetPending_{false};
    std::atomic<int> transactionDepth_{0};
};

} // namespace Dov::Ziruvorozo::Terminal::Vcard
