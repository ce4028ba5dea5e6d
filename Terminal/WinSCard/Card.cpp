#include "Terminal/WinSCard/Card.h"

#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/LogManager.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/WinSCard/ResultCode.h"

#include <winscard.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <type_traits>

namespace Dov::Ziruvorozo::Terminal::WinSCard {

static_assert(std::is_same_v<ContextHandle, SCARDCONTEXT>, "PC/SC context handle type");
static_assert(std::is_same_v<CardHandle, SCARDHANDLE>, "PC/SC card handle type");

::Dov::Ziruvorozo::Terminal::Log* Card::GetLog() noexcept
{
    // Made on first use: linking the layer must not read configuration or
    // open log files at load time.
    static ::Dov::Ziruvorozo::Terminal::Log* const log = LogManager::Logger("WinSCard");
    return log;
}

namespace {

constexpr DWORD ReaderNameBufferSize = 200;
// pcsc-lite refuses a buffer shorter than the longest ATR it can hold.
constexpr DWORD AtrBufferSize = MAX_ATR_SIZE;
constexpr DWORD ReceiveBufferSize = 258;
constexpr auto ReaderRetryPause = std::chrono::milliseconds(100);

// Windows answers a handle that is no longer valid with 6 (ERROR_INVALID_HANDLE);
// pcsc-lite answers SCARD_E_INVALID_HANDLE, for instance once the context
// that opened the handle was released.
constexpr std::int32_t ErrorInvalidHandle = 6;
constexpr std::int32_t ErrorNetnameDeleted = 64;
constexpr std::int32_t ErrorNoMediaInDrive = 1112;
// Windows' answer for a service that went away between calls.
constexpr std::int32_t RpcUnknownInterface = 1717;

const char* const ServiceStoppedMessage = "Smart card service is not running.";

// What a PC/SC answer says about the card.
enum class Outcome {
    Success,
    Removed,        // the card or its reader is gone
    Reset,          // another party reset the card
    ServiceStopped, // the PC/SC service went away: every handle is dead
    Other,
};

Outcome Classify(long result)
{
    const std::int32_t code = ToCode(result);
    if (code == 0)
        return Outcome::Success;
    if (code == ToCode(SCARD_E_NO_SMARTCARD) || code == ToCode(SCARD_E_READER_UNAVAILABLE) ||
        code == ToCode(SCARD_E_COMM_DATA_LOST) || code == ToCode(SCARD_W_UNRESPONSIVE_CARD) ||
        code == ToCode(SCARD_W_REMOVED_CARD) || code == ErrorInvalidHandle || code == ToCode(SCARD_E_INVALID_HANDLE) ||
        code == ErrorNoMediaInDrive)
        return Outcome::Removed;
    if (code == ToCode(SCARD_W_RESET_CARD))
        return Outcome::Reset;
    if (code == ToCode(SCARD_E_NO_SERVICE) || code == ToCode(SCARD_E_SERVICE_STOPPED) || code == RpcUnknownInterface)
        return Outcome::ServiceStopped;
    return Outcome::Other;
}

[[noreturn]] void ThrowRemoved()
{
    throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.");
}

[[noreturn]] void ThrowReset()
{
    throw TerminalException(ErrorCode::ConnectionReset, "Card connection has been reset.");
}

} // namespace

Card::Card(const ContextHandle& hContext, const std::string& readerName)
    : _hContext(hContext), _readerName(readerName), _ownsHandle(true)
{
    Connect(ConnectionType::Shared, Protocol::T1);
}

Card::Card(const ContextHandle& hContext, const CardHandle& hCard)
    : _hContext(hContext), _hCard(hCard), _protocol(Protocol::T1), _ownsHandle(false)
{
    Connect(ConnectionType::Shared, Protocol::T1);
}

Card::~Card()
{
    if (_ownsHandle && _hCard != 0)
        SCardDisconnect(_hCard, static_cast<DWORD>(CardDisposition::LeaveCard));
}

void Card::Connect()
{
    Connect(ConnectionType::Shared, Protocol::T1);
}

void Card::Connect(ConnectionType connectionType, Protocol protocol)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);

    SCARDHANDLE handle = _hCard;
    if (handle == 0) {
        DWORD active = 0;
        const LONG result = SCardConnect(_hContext, _readerName.c_str(), static_cast<DWORD>(connectionType),
                                         static_cast<DWORD>(protocol), &handle, &active);
        HandleResult(result);
    }

    char readerName[ReaderNameBufferSize] = {};
    BYTE atr[AtrBufferSize] = {};
    DWORD readerNameLength = 0;
    DWORD atrLength = 0;
    DWORD activeProtocol = 0;
    const auto status = [&]() {
        readerNameLength = ReaderNameBufferSize;
        atrLength = AtrBufferSize;
        return SCardStatus(handle, readerName, &readerNameLength, nullptr, &activeProtocol, atr, &atrLength);
    };
    // A handle we opened here is ours to close when setting it up fails.
    const auto handleResult = [&](LONG result) {
        try {
            HandleResult(result);
        } catch (...) {
            if (_ownsHandle && handle != 0 && handle != _hCard)
                SCardDisconnect(handle, static_cast<DWORD>(CardDisposition::LeaveCard));
            throw;
        }
    };
    const auto reconnect = [&](CardDisposition disposition) {
        DWORD active = 0;
        handleResult(SCardReconnect(handle, static_cast<DWORD>(ConnectionType::Shared),
                                    static_cast<DWORD>(Protocol::T1), static_cast<DWORD>(disposition), &active));
    };

    LONG result = status();
    if (ToCode(result) == ToCode(SCARD_W_RESET_CARD)) {
        GetLog()->Append(LogLevel::Warning, "Reconnecting to card.");
        reconnect(CardDisposition::LeaveCard);
        result = status();
    }
    handleResult(result);

    if (atrLength == 0) {
        GetLog()->Append(LogLevel::Warning, "Invalid ATR detected.");
        reconnect(CardDisposition::ResetCard);
        handleResult(status());
    }

    if (_readerName.empty())
        _readerName.assign(readerName, readerNameLength > 0 ? strnlen(readerName, readerNameLength) : 0);
    _protocol = static_cast<Protocol>(activeProtocol);
    _atr = ToString(bytes(atr, atr + std::min(atrLength, AtrBufferSize)), Encoding::Hex);
    for (auto& c : _atr)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    _hCard = handle;

    GetLog()->Append(LogLevel::Debug,
                "Connected to '" + _atr + "'. Protocol: " + (_protocol == Protocol::T0 ? "T0" : "T1"));
}

void Card::Disconnect()
{
    Disconnect(CardDisposition::LeaveCard);
}

void Card::Disconnect(CardDisposition disposition)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_hCard == 0)
        return;
    HandleResult(SCardDisconnect(_hCard, static_cast<DWORD>(disposition)));
    _protocol = Protocol::None;
    _hCard = 0;
}

std::uint8_t Card::GetMaxDataLength()
{
    return 255;
}

void Card::BeginTransaction()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_hCard == 0)
        HandleResult(SCARD_E_NO_SMARTCARD);
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        const LONG result = SCardBeginTransaction(_hCard);
        if (result == SCARD_S_SUCCESS)
            return;
        if (attempt < attempts && ToCode(result) == ToCode(SCARD_E_READER_UNAVAILABLE)) {
            std::this_thread::sleep_for(ReaderRetryPause);
            continue;
        }
        HandleResult(result);
        return;
    }
}

void Card::EndTransaction()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_hCard != 0)
        SCardEndTransaction(_hCard, static_cast<DWORD>(CardDisposition::LeaveCard));
}

bool Card::IsPresent()
{
    // A card in the middle of an exchange is there as far as anyone knows:
    // the poll does not wait behind the exchange (a slow command, or one the
    // card takes long to answer), which reports a removal itself, and the
    // next poll sees what the exchange found.
    const std::unique_lock<std::recursive_mutex> lock(_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return true;
    if (_hCard == 0)
        return false;

    DWORD state = 0;
    LONG result = SCARD_S_SUCCESS;
    constexpr int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        state = 0;
        result = SCardStatus(_hCard, nullptr, nullptr, &state, nullptr, nullptr, nullptr);
        if (ToCode(result) != ToCode(SCARD_E_READER_UNAVAILABLE) || attempt == attempts)
            break;
        std::this_thread::sleep_for(ReaderRetryPause);
    }

    const std::int32_t code = ToCode(result);
    if (code == 0)
        return (state & SCARD_PRESENT) != 0;
    if (code == ErrorInvalidHandle || code == ToCode(SCARD_E_INVALID_HANDLE) || code == ToCode(SCARD_W_REMOVED_CARD)) {
        ForgetHandle();
        return false;
    }
    // A handle does not survive its service: the card is out of reach for good.
    if (Classify(result) == Outcome::ServiceStopped) {
        GetLog()->Append(LogLevel::Error, ServiceStoppedMessage);
        ForgetHandle();
        return false;
    }
    if (code == ErrorNetnameDeleted || code == ToCode(SCARD_W_RESET_CARD)) {
        // The card is still in the reader: the connection is taken up again,
        // so that the next question finds it present, and the reset is
        // reported once for the caller to start its work afresh.
        DWORD active = 0;
        const LONG reconnected = SCardReconnect(_hCard, static_cast<DWORD>(ConnectionType::Shared),
                                                static_cast<DWORD>(Protocol::T1),
                                                static_cast<DWORD>(CardDisposition::LeaveCard), &active);
        if (Classify(reconnected) == Outcome::Success) {
            GetLog()->Append(LogLevel::Warning, "Card has been reset. Reconnected to card.");
            if (active == static_cast<DWORD>(Protocol::T0) || active == static_cast<DWORD>(Protocol::T1))
                _protocol = static_cast<Protocol>(active);
            ThrowReset();
        }
        ForgetHandle();
        if (Classify(reconnected) == Outcome::Removed || Classify(reconnected) == Outcome::ServiceStopped)
            return false;
        ThrowReset();
    }
    if (code == ToCode(SCARD_E_NO_READERS_AVAILABLE))
        return false;
    GetLog()->Append(LogLevel::Warning, "Unable to refresh card status. Error " + std::to_string(code) + ".");
    return _hCard != 0;
}

void Card::Reset()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_hCard != 0)
        Disconnect(CardDisposition::ResetCard);
    Connect(ConnectionType::Shared, Protocol::T1);
}

ApduResponse Card::Send(const ApduCommand& command)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_hCard == 0)
        HandleResult(SCARD_E_NO_SMARTCARD);

    SCARD_IO_REQUEST pci;
    switch (_protocol.load()) {
    case Protocol::T0:
        pci = g_rgSCardT0Pci;
        break;
    case Protocol::T1:
        pci = g_rgSCardT1Pci;
        break;
    default:
        throw TerminalException(ErrorCode::InternalError, "Protocol not supported.");
    }

    // The wire copy of a VERIFY or PUT DATA carries a PIN or key parts, and
    // an answer may carry a deciphered secret: neither outlives the exchange.
    bytes wire = EncodeApdu(command);
    const WipeOnExit wipeWire(wire);

    const auto start = std::chrono::steady_clock::now();
    GetLog()->Append(LogLevel::Debug, "Sending APDU...");

    BYTE received[ReceiveBufferSize];
    DWORD receivedLength = ReceiveBufferSize;
    const struct WipeReceived {
        BYTE* buffer;
        ~WipeReceived() { OPENSSL_cleanse(buffer, ReceiveBufferSize); }
    } wipeReceived{received};
    const LONG result = SCardTransmit(_hCard, &pci, wire.data(), static_cast<DWORD>(wire.size()), nullptr, received,
                                      &receivedLength);
    // A card pulled in the middle of an exchange is first reported as a
    // failed transaction or a cut answer; the reader's state tells the truth.
    if (Classify(result) == Outcome::Other)
        ThrowIfCardGone();
    HandleResult(result);
    if (receivedLength < 2 || receivedLength > ReceiveBufferSize) {
        ThrowIfCardGone();
        throw TerminalException(ErrorCode::InvalidResponse, "Response status word is missing.");
    }

    ApduResponse response;
    response.sw = static_cast<std::uint16_t>(received[receivedLength - 2] << 8 | received[receivedLength - 1]);
    response.data.assign(received, received + receivedLength - 2);

    const auto elapsed = std::chrono::steady_clock::now() - start;
    LogResponse(response, static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
                              1000000.0);
    return response;
}

void Card::LogResponse(const ApduResponse&, double milliseconds)
{
    if (!GetLog()->IsEnabled(LogLevel::Debug))
        return;
    char text[64];
    std::snprintf(text, sizeof(text), "%.6f", milliseconds);
    GetLog()->Append(LogLevel::Debug, std::string("APDU Received (") + text + " ms).");
}

std::string Card::GetATR() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _atr;
}

std::string Card::ReaderName() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _readerName;
}

Protocol Card::GetProtocol() const
{
    return _protocol;
}

bool Card::IsConnected() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _hCard != 0;
}

void Card::ForgetHandle() noexcept
{
    // The service keeps a handle until it is disconnected, and it allows only
    // a few per reader: a forgotten handle would be lost for good.
    if (_ownsHandle && _hCard != 0)
        SCardDisconnect(_hCard, static_cast<DWORD>(CardDisposition::LeaveCard));
    _hCard = 0;
    _protocol = Protocol::None;
}

void Card::ThrowIfCardGone()
{
    if (_hCard == 0)
        return;
    DWORD state = 0;
    const LONG result = SCardStatus(_hCard, nullptr, nullptr, &state, nullptr, nullptr, nullptr);
    const Outcome outcome = Classify(result);
    if (outcome == Outcome::Removed || (outcome == Outcome::Success && (state & SCARD_PRESENT) == 0)) {
        GetLog()->Append(LogLevel::Error, "Card has been removed.");
        ForgetHandle();
        ThrowRemoved();
    }
    if (outcome == Outcome::ServiceStopped)
        HandleResult(result);
}

void Card::HandleResult(long result)
{
    const std::int32_t code = ToCode(result);
    const Outcome outcome = Classify(result);
    if (outcome == Outcome::Success)
        return;

    if (outcome == Outcome::Removed) {
        GetLog()->Append(LogLevel::Error, "Card has been removed.");
        ForgetHandle();
        ThrowRemoved();
    }

    // The card is as gone as a removed one: its handle died with the service.
    if (outcome == Outcome::ServiceStopped) {
        GetLog()->Append(LogLevel::Error, ServiceStoppedMessage);
        ForgetHandle();
        throw TerminalException(ErrorCode::CardRemoved, ServiceStoppedMessage);
    }

    if (outcome == Outcome::Reset) {
        GetLog()->Append(LogLevel::Warning, "Card has been reset. Reconnecting to card.");
        if (_hCard != 0) {
            DWORD active = 0;
            SCardReconnect(_hCard, static_cast<DWORD>(ConnectionType::Shared), static_cast<DWORD>(Protocol::T1),
                           static_cast<DWORD>(CardDisposition::LeaveCard), &active);
            if (active == static_cast<DWORD>(Protocol::T0) || active == static_cast<DWORD>(Protocol::T1))
                _protocol = static_cast<Protocol>(active);
        }
        ThrowReset();
    }

    const std::string message = "Unable to perform action on card. Error " + std::to_string(code) + ".";
    GetLog()->Append(LogLevel::Error, message);
    throw TerminalException(ErrorCode::InternalError, message);
}

} // namespace Dov::Ziruvorozo::Terminal::WinSCard
