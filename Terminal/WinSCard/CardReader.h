#pragma once

#include "Terminal/Foundation/Log.h"
#include "Terminal/WinSCard/Card.h"
#include "Terminal/WinSCard/RefreshTimer.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Dov::Ziruvorozo::Terminal {
class Card;
}

namespace Dov::Ziruvorozo::Terminal::WinSCard {

// The reader state word as PC/SC reports it (dwEventState). Only Present and
// Mute are interpreted; other bits are kept as they come.
enum class CardStatus : std::uint32_t {
    Unaware = 0x0000,
    Unavailable = 0x0008,
    Empty = 0x0010,
    Present = 0x0020,
    Mute = 0x0200,
};

constexpr bool HasStatus(CardStatus status, CardStatus bit)
{
    return (static_cast<std::uint32_t>(status) & static_cast<std::uint32_t>(bit)) != 0;
}

// One PC/SC reader: its last known state, the card-inserted and card-removed
// signals, and the card object of the present card, made on first request
// through the card registry and dropped when the card goes.
//
// A monitored reader is refreshed by the process-wide refresh timer; an
// unmonitored one refreshes on the caller's thread whenever it is asked.
// Signals are raised on the refreshing thread with the reader's mutex held.
class CardReader {
public:
    using StatusSignal = boost::signals2::signal<void(std::string)>;

    // Refreshes once (its failure leaves the constructor); a monitored reader
    // then attaches to the refresh timer.
    CardReader(const ContextHandle& hContext, const std::string& readerName, bool isCacheEnabled,
               bool isStatusMonitored);
    // Detaches from the timer, waiting for a refresh of this reader that is
    // running on it; raises nothing.
    ~CardReader();

    CardReader(const CardReader&) = delete;
    CardReader& operator=(const CardReader&) = delete;

    void RefreshStatus();
    void SetCardStatus(CardStatus status);

    bool GetIsCardPresent();
    // The card object of the present card; -13 "Card is not present." without one.
    std::shared_ptr<::Dov::Ziruvorozo::Terminal::Card> GetCard();
    CardStatus GetCardStatus() const;
    const std::string& GetReaderName() const { return _readerName; }

    StatusSignal CardInserted;
    StatusSignal CardRemoved;

    // The "WinSCard" logger, shared with the card.
    static ::Dov::Ziruvorozo::Terminal::Log* GetLog() noexcept;

private:
    const bool _isCacheEnabled;
    const bool _isStatusMonitored;
    const std::string _readerName;
    const ContextHandle _hContext;
    std::shared_ptr<::Dov::Ziruvorozo::Terminal::Card> _card;
    std::atomic<CardStatus> _cardStatus{CardStatus::Unavailable};
    std::atomic<bool> _isCardPresent{false};
    boost::signals2::connection _timerConnection;
    std::shared_ptr<Detail::RefreshGuard> _refreshGuard;
    mutable std::recursive_mutex _mutex;
};

} // namespace Dov::Ziruvorozo::Terminal::WinSCard
