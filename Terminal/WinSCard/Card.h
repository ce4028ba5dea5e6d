#pragma once

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Foundation/Log.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Dov::Ziruvorozo::Terminal::WinSCard {

// PC/SC handle types; SCARDCONTEXT and SCARDHANDLE are `long` in pcsc-lite
// (checked where the platform header is seen), so users of these headers do
// not pull in winscard.h.
using ContextHandle = long;
using CardHandle = long;

// Values are the PC/SC constants and go to PC/SC unchanged.
enum class ConnectionType : std::uint32_t {
    Exclusive = 1,
    Shared = 2,
    Direct = 3,
};

enum class Protocol : std::uint32_t {
    None = 0,
    T0 = 1,
    T1 = 2,
};

enum class CardDisposition : std::uint32_t {
    LeaveCard = 0,
    ResetCard = 1,
};

// The PC/SC connection to the card in one reader: the one place where
// commands reach the wire. No protocol work above the transport happens here
// (no GET RESPONSE, no chaining, no retries); PC/SC failures become
// TerminalException -13 (card or reader gone, or the PC/SC service stopped,
// which takes every handle with it), -10 (card reset, after a reconnect) or
// -1. A failed exchange or an answer without status word asks the reader
// whether the card is still there, and raises -13 when it is not.
class Card : public ICommandHandler {
public:
    // Connects (shared, T=1) to the card in `readerName`; any failure leaves
    // as a TerminalException. The context handle is copied: the card may
    // outlive the reader that made it.
    Card(const ContextHandle& hContext, const std::string& readerName);
    // Adopts an already connected handle, which stays with its owner.
    Card(const ContextHandle& hContext, const CardHandle& hCard);
    ~Card() override;

    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    void Connect();
    void Connect(ConnectionType connectionType, Protocol protocol);
    void Disconnect();
    void Disconnect(CardDisposition disposition);

    std::uint8_t GetMaxDataLength() override;
    // Retries a reader that is briefly unavailable (two 100 ms pauses).
    void BeginTransaction() override;
    void EndTransaction() override;
    // False once the card is gone or its service stopped; raises -10 when it
    // was reset.
    bool IsPresent() override;
    // Resets the card and connects again.
    void Reset() override;
    ApduResponse Send(const ApduCommand& command) override;

    // Upper-case hexadecimal, no separators.
    std::string GetATR() const;
    std::string ReaderName() const;
    Protocol GetProtocol() const;
    bool IsConnected() const;

    // Silence for 0; every other code raises (see the class comment).
    void HandleResult(long result);
    // The receipt line of Send: only the duration, never the bytes.
    void LogResponse(const ApduResponse& response, double milliseconds);

    // The "WinSCard" logger, shared with the reader.
    static ::Dov::Ziruvorozo::Terminal::Log* GetLog() noexcept;

private:
    // Drops the handle after the card went or was reset under us.
    void ForgetHandle() noexcept;
    // -13 when the reader reports the card gone; nothing otherwise.
    void ThrowIfCardGone();

    const ContextHandle _hContext;
    std::string _readerName;
    CardHandle _hCard = 0;
    std::string _atr;
    mutable std::recursive_mutex _mutex;
    std::atomic<Protocol> _protocol{Protocol::None};
    const bool _ownsHandle;
};

} // namespace Dov::Ziruvorozo::Terminal::WinSCard
