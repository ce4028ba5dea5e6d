#include "Terminal/Card/CardBase.h"

#include "Terminal/Apdu/StatusWords.h"
#include "Terminal/Foundation/LogManager.h"
#include "Terminal/Foundation/TerminalException.h"

#include <utility>

namespace Dov::Ziruvorozo::Terminal {

CardBase::SecureChannelChangedSignal CardBase::_secureChannelChanged;

namespace {

constexpr int SendAttempts = 3;
// A card that keeps announcing more data must not make us collect forever.
constexpr int MaxGetResponses = 1024;
constexpr std::size_t MaxCollected = 0x10000;

bool IsReset(const TerminalException& e) { return e.code == ErrorCode::ConnectionReset; }

bool IsLost(const TerminalException& e) { return IsReset(e) || e.code == ErrorCode::CardRemoved; }

} // namespace

Log* CardBase::GetLog() noexcept
{
    static Log* const log = LogManager::Logger("Terminal");
    return log;
}

CardBase::CardBase(const std::string& name, std::shared_ptr<ICommandHandler> handler)
    : name(name), handler(std::move(handler))
{
    if (!this->handler)
        throw TerminalException(ErrorCode::InvalidArgument, "Card command handler is missing.");
}

CardBase::~CardBase() = default;

std::uint8_t CardBase::GetMaxDataLength()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return secureChannel ? secureChannel->GetMaxDataLength() : handler->GetMaxDataLength();
}

void CardBase::BeginTransaction()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (int attempt = 1;; ++attempt) {
        try {
            handler->BeginTransaction();
            return;
        } catch (const TerminalException& e) {
            NoteIfConnectionLost(e);
            if (!IsReset(e) || attempt >= SendAttempts)
                throw;
        }
        ReopenAfterReset();
    }
}

void CardBase::EndTransaction()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    try {
        handler->EndTransaction();
    } catch (const TerminalException& e) {
        NoteIfConnectionLost(e);
        if (!IsReset(e))
            throw;
        // The reconnect has ended the card's secure session; the type is
        // forgotten so the next reset does not try to rebuild it.
        secureChannelType = SecureChannelType::None;
    }
}

bool CardBase::IsPresent()
{
    bool present = false;
    try {
        present = handler->IsPresent();
    } catch (const TerminalException& e) {
        NoteIfConnectionLost(e);
        throw;
    }
    if (lastPresent.exchange(present) && !present)
        NoteConnectionReset();
    return present;
}

void CardBase::Reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    try {
        handler->Reset();
    } catch (const TerminalException& e) {
        NoteIfConnectionLost(e);
        throw;
    }
    NoteConnectionReset();
}

void CardBase::NoteIfConnectionLost(const TerminalException& e) noexcept
{
    if (IsLost(e))
        NoteConnectionReset();
}

void CardBase::NoteConnectionReset() noexcept
{
    // The count moves before the cache is emptied: a read that finishes in
    // between sees the new count and does not cache what it read.
    ++resetCount;
    OnConnectionReset();
    try {
        ConnectionReset();
    } catch (...) {
        // An owner's slot failing must not turn the card's own error into another.
    }
}

ApduResponse CardBase::Send(const ApduCommand& command)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (int attempt = 1;; ++attempt) {
        try {
            const auto channel = secureChannel;
            ApduResponse response;
            if (channel) {
                try {
                    response = handler->Send(channel->WrapCommand(command));
                } catch (const TerminalException& e) {
                    if (IsReset(e))
                        throw;
                    CloseQuietly();
                    // A removed card stays a removal: callers branch on -13.
                    if (e.code == ErrorCode::CardRemoved)
                        throw;
                    throw TerminalException(ErrorCode::SecureChannelCorrupt, "", "", e.StatusWord(),
                                            std::make_shared<TerminalException>(e));
                }
            } else {
                response = handler->Send(command);
            }

            response = CollectResponses(std::move(response));

            if (channel) {
                try {
                    response = channel->UnwrapResponse(response);
                } catch (const TerminalException& e) {
                    if (IsReset(e))
                        throw;
                    CloseQuietly();
                    throw TerminalException(ErrorCode::SecureChannelCorrupt,
                                            std::string("Secure channel unwrap response failed. ") + e.what(), "",
                                            e.StatusWord(), std::make_shared<TerminalException>(e));
                }
                // The card answered without protection and so ended its
                // session: the channel goes at once (and is announced), the
                // answer reaches the caller with the card's status word.
                if (channel->SessionEnded())
                    CloseQuietly();
            }
            return response;
        } catch (const TerminalException& e) {
            NoteIfConnectionLost(e);
            if (!IsReset(e) || attempt >= SendAttempts)
                throw;
        }
        ReopenAfterReset();
    }
}

// 61xx announces xx more bytes (00: 256). GET RESPONSE is never wrapped; the
// whole collection is unwrapped afterwards as one answer. A bare 61xx (no
// data yet, as T=0 cards answer) is collected the same way.
ApduResponse CardBase::CollectResponses(ApduResponse response)
{
    int fetches = 0;
    while (StatusWords::IsBytesAvailable(response.sw)) {
        if (++fetches > MaxGetResponses || response.data.size() > MaxCollected)
            throw TerminalException(ErrorCode::InvalidResponse, "Response data too long.");
        auto next = handler->Send(MakeGetResponse(static_cast<std::uint8_t>(response.sw & 0xFF)));
        response.data.insert(response.data.end(), next.data.begin(), next.data.end());
        response.sw = next.sw;
    }
    return response;
}

void CardBase::ReopenAfterReset()
{
    if (secureChannelType == SecureChannelType::None)
        return;
    const auto type = secureChannelType;
    secureChannelType = SecureChannelType::None;
    OpenSecureChannel(type);
}

void CardBase::CloseQuietly() noexcept
{
    try {
        OpenSecureChannel(SecureChannelType::None);
    } catch (...) {
        secureChannel.reset();
        secureChannelType = SecureChannelType::None;
    }
}

void CardBase::OpenSecureChannel(SecureChannelType type)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    bool retried = false;
    for (;;) {
        std::string failure;
        try {
            secureChannel.reset();
            secureChannelType = SecureChannelType::None;
            if (type != SecureChannelType::None) {
                secureChannel = OnOpenSecureChannel(type);
                secureChannelType = type;
            }
            _secureChannelChanged(name, type, secureChannel);
            return;
        } catch (const TerminalException& e) {
            if (e.code == ErrorCode::CardRemoved)
                throw;
            failure = e.what();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (retried)
            throw TerminalException(ErrorCode::SecureChannelCorrupt, failure);
        retried = true;
    }
}

SecureChannelType CardBase::GetSecureChannelType()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return secureChannelType;
}

std::shared_ptr<ISecureChannel> CardBase::GetSecureChannel()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return secureChannel;
}

std::shared_ptr<ISecureChannel> CardBase::OnOpenSecureChannel(SecureChannelType)
{
    return nullptr;
}

} // namespace Dov::Ziruvorozo::Terminal
