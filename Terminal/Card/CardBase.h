#pragma once

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Card/ISecureChannel.h"
#include "Terminal/Card/SecureChannelType.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

class Log;
class TerminalException;

// The command path of one card, on top of its connection (the PC/SC card):
// secure messaging, GET RESPONSE collection, reset recovery and the card's
// recursive mutex, which every operation here holds for its whole run. An
// operation of several commands holds it through CardLock (or CardTransaction)
// for all of them; IsPresent never takes it.
//
// Reset contract: a reset or a removal of the connection, whenever this card
// sees one (also one its retry absorbs), drops what the card had granted
// (verified PINs, security environment, secure session). The card then counts
// it (GetResetCount) and raises ConnectionReset, after Card has emptied its
// object cache; owners that keep a login state compare the count or listen.
//
// Lifetime contract with card objects: cards are owned by shared pointers
// (CardRegistry hands them out so). A ComplexCardObject keeps only a weak
// reference to its card (ICommandHandler::weak_from_this) and raises -13
// "Card has been removed." once the card is gone; it never holds a plain
// reference to a destroyed card. A card that no shared pointer owns (a
// stack object in a test, or one still being constructed) gives its objects
// a plain reference, which the owner must keep alive.
//
// Removal contract: a -13 from the connection always reaches the caller as
// that same -13 with its own text, with or without a secure channel.
class CardBase : public ICommandHandler {
public:
    using SecureChannelChangedSignal =
        boost::signals2::signal<void(std::string, SecureChannelType, std::shared_ptr<ISecureChannel>)>;

    // Announces every opening and closing of a channel by any card of the
    // process: (card name, type, channel; type None with an empty channel
    // for a closing). Slots run on the announcing thread while the
    // announcing card holds its mutex, so they must not wait for that card.
    // Cards only announce here; none adopts another card's channel, since a
    // channel's keys and counters belong to the one chip that negotiated it.
    static SecureChannelChangedSignal _secureChannelChanged;

    // The "Terminal" logger, for the profiles' configuration and
    // personalisation lines. Never log command or response bytes: they carry
    // PINs and key parts.
    static Log* GetLog() noexcept;

    CardBase(const std::string& name, std::shared_ptr<ICommandHandler> handler);
    ~CardBase() override;

    CardBase(const CardBase&) = delete;
    CardBase& operator=(const CardBase&) = delete;

    // The channel's limit while one is in force, else the connection's.
    std::uint8_t GetMaxDataLength() override;
    // Up to three attempts on a reset connection, rebuilding the channel.
    void BeginTransaction() override;
    // A reset connection is swallowed; the channel type is then forgotten.
    void EndTransaction() override;
    // Asks the connection without the card's lock, so polling never waits
    // behind a long operation. A card that went away counts as a removal.
    bool IsPresent() override;
    void Reset() override;
    // One exchange: wrap, transmit, GET RESPONSE for 61xx, unwrap; up to
    // three attempts on a reset connection. Status words are not judged here.
    // A channel whose session the card ended (an unprotected error answer)
    // is closed before the answer is returned.
    ApduResponse Send(const ApduCommand& command) override;

    // Drops the channel in force and, for a type other than None, builds a
    // new one through OnOpenSecureChannel; then announces the outcome.
    virtual void OpenSecureChannel(SecureChannelType type);

    const std::string& GetName() const { return name; }
    SecureChannelType GetSecureChannelType();
    std::shared_ptr<ISecureChannel> GetSecureChannel();

    // Resets and removals of the connection seen so far (see the class comment).
    std::uint64_t GetResetCount() const { return resetCount.load(); }
    // Raised on the thread that saw the reset or removal; slots may use the card.
    boost::signals2::signal<void()> ConnectionReset;

protected:
    // Builds the channel of a type, sending its establishment commands
    // through this card's own Send. The base opens nothing.
    virtual std::shared_ptr<ISecureChannel> OnOpenSecureChannel(SecureChannelType type);

    // Called first when a reset or removal is seen, before the count moves
    // and the signal is raised; Card empties its cache here. Must not throw.
    virtual void OnConnectionReset() noexcept {}

    std::recursive_mutex& GetMutex() const { return mutex; }

private:
    friend class CardLock;

    // Counts a reset or removal and tells the owner; never throws.
    void NoteConnectionReset() noexcept;
    // Notes the failure when it is a reset or removal of the connection.
    void NoteIfConnectionLost(const TerminalException& e) noexcept;
    ApduResponse CollectResponses(ApduResponse response);
    void ReopenAfterReset();
    void CloseQuietly() noexcept;

    const std::string name;
    std::shared_ptr<ICommandHandler> handler;
    std::shared_ptr<ISecureChannel> secureChannel;
    SecureChannelType secureChannelType = SecureChannelType::None;
    mutable std::recursive_mutex mutex;
    std::atomic<std::uint64_t> resetCount{0};
    // What the last IsPresent said, so a removal is counted once, not per poll.
    std::atomic<bool> lastPresent{true};
};

} // namespace Dov::Ziruvorozo::Terminal
