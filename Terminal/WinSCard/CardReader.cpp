/*
 * Tracks the card state of one PC/SC reader and turns changes of it into card-inserted and
 * card-removed signals. RefreshStatus reads the state, from the card object when one exists and
 * from SCardGetStatusChange otherwise, and passes it to SetCardStatus, which raises a signal only
 * when presence changes. GetCard connects to the present card on first request and keeps the
 * resulting card object until the card goes.
 */
#include "Terminal/WinSCard/CardReader.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardRegistry.h"
#include "Terminal/Foundation/LogManager.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/WinSCard/ResultCode.h"

#include <winscard.h>

namespace Dov::Ziruvorozo::Terminal::WinSCard {

::Dov::Ziruvorozo::Terminal::Log* CardReader::GetLog() noexcept
{
    // Made on first use: linking the layer must not read configuration or
    // open log files at load time.
    static ::Dov::Ziruvorozo::Terminal::Log* const log = LogManager::Logger("WinSCard");
    return log;
}

CardReader::CardReader(const ContextHandle& hContext, const std::string& readerName, bool isCacheEnabled,
                       bool isStatusMonitored)
    : _isCacheEnabled(isCacheEnabled), _isStatusMonitored(isStatusMonitored), _readerName(readerName),
      _hContext(hContext)
{
    // The state is known before the timer can refresh; a throw leaves before attaching.
    RefreshStatus();
    if (_isStatusMonitored)
        _timerConnection = RefreshTimer::Attach(_refreshGuard, [this]() { RefreshStatus(); });
    GetLog()->Append(LogLevel::Debug, "Connected to '" + _readerName + "'. _isStatusMonitored: " +
                                     (_isStatusMonitored ? "True" : "False"));
}

CardReader::~CardReader()
{
    // Disconnected first, so nothing the teardown does reaches a receiver.
    CardInserted.disconnect_all_slots();
    CardRemoved.disconnect_all_slots();
    RefreshTimer::Detach(_timerConnection, _refreshGuard);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _card.reset();
}

void CardReader::RefreshStatus()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);

    if (_card) {
        // With a card object, its own presence check decides; that check may raise -10 after a
        // reset.
        SetCardStatus(_card->IsPresent() ? CardStatus::Present : CardStatus::Empty);
        return;
    }

    SCARD_READERSTATE state{};
    state.szReader = _readerName.c_str();
    // Unaware state with a zero timeout makes the call return the current state at once.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG result = SCardGetStatusChange(_hContext, 0, &state, 1);
    const std::int32_t code = ToCode(result);
    if (code == 0) {
        // The whole state word is kept, so any changed bit passes the equality check in
        // SetCardStatus.
        SetCardStatus(static_cast<CardStatus>(state.dwEventState));
    } else if (code == ToCode(SCARD_W_REMOVED_CARD) || code == ToCode(SCARD_E_UNKNOWN_READER)) {
        // An unknown reader went between the context's listing and this
        // query; its card went with it, and the next listing drops it.
        SetCardStatus(CardStatus::Empty);
    } else if (code == ToCode(SCARD_E_READER_UNAVAILABLE) || code == ToCode(SCARD_E_NO_SERVICE) ||
               code == ToCode(SCARD_E_SERVICE_STOPPED) || code == ToCode(SCARD_E_NO_READERS_AVAILABLE)) {
        // The context deals with vanished readers and services.
    } else {
        throw TerminalException(ErrorCode::InternalError,
                                "Unable to refresh card status. Error " + std::to_string(code) + ".");
    }
}

void CardReader::SetCardStatus(CardStatus status)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (status == _cardStatus.load())
        return;
    _cardStatus = status;

    const bool present = HasStatus(status, CardStatus::Present);
    // A mute card is not announced: 0x0220 (Present plus Mute) leaves _isCardPresent false, and
    // GetCard refuses it.
    if (present && !HasStatus(status, CardStatus::Mute) && !_isCardPresent) {
        _isCardPresent = true;
        CardInserted(_readerName);
    } else if (!present && _isCardPresent) {
        // The card object goes before the signal, so a receiver asking for the card gets -13.
        _card.reset();
        _isCardPresent = false;
        CardRemoved(_readerName);
    }
}

bool CardReader::GetIsCardPresent()
{
    if (!_isStatusMonitored)
        RefreshStatus();
    return _isCardPresent;
}

std::shared_ptr<::Dov::Ziruvorozo::Terminal::Card> CardReader::GetCard()
{
    GetLog()->Append(LogLevel::Debug, "Retrieving card.");
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_isStatusMonitored)
        RefreshStatus();
    if (!_isCardPresent)
        throw TerminalException(ErrorCode::CardRemoved, "Card is not present.");
    if (!_card) {
        // Connecting may throw; _card then stays empty and the next request tries again.
        auto connection = std::make_shared<Card>(_hContext, _readerName);
        const std::string atr = connection->GetATR();
        _card = CardRegistry::GetInstance().Get(_readerName, atr, std::move(connection), _isCacheEnabled);
    }
    return _card;
}

CardStatus CardReader::GetCardStatus() const
{
    return _cardStatus;
}

} // namespace Dov::Ziruvorozo::Terminal::WinSCard
