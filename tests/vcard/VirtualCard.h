#pragma once

#include "tests/vcard/CardCommand.h"
#include "tests/vcard/CardImage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard {

class SmSession;

// The emulated applet: command APDU bytes in, response APDU bytes out
// (data followed by SW1 SW2). It behaves as a T=1 card: a trailing Le is
// accepted on every command, answers longer than the command allows are
// split with 61xx and GET RESPONSE, and chained pieces (CLA bit 0x10) are
// collected and acknowledged with 9000. Second-generation cards also take
// extended lengths.
//
// Secure messaging: MANAGE SECURITY ENVIRONMENT 00 22 C1 A4, GET CHALLENGE
// and MUTUAL AUTHENTICATE open a session under one of the card's channel
// keys (CardImage::ChannelKeysOf). While it runs, a command whose class has
// the bits 0C set is checked and opened, and its answer, errors included,
// comes back protected; protected answers over 256 bytes are split with
// 61xx whatever the outer Le. A protected command with missing objects is
// refused with a plain 6987, one with a wrong MAC or malformed objects with
// a plain 6988, and either ends the session; so do a plain command (other
// than GET RESPONSE) and a reset.
//
// All public operations are thread-safe.
class VirtualCard {
public:
    // A hostile card for the host's tests: how the next protected answer
    // comes back spoiled. WrongMac: one bit of DO 8E flipped. MissingMac: DO 8E
    // left out. Truncated: cut in the middle. WrongPadding: a cryptogram whose
    // plain text does not end in 80 00... PlainSuccess: a plain 9000 without
    // data instead of the protected answer (the card's session ends).
    enum class AnswerFault { None, WrongMac, MissingMac, Truncated, WrongPadding, PlainSuccess };

    explicit VirtualCard(CardImage image);

    // The ATR the card answered with at its last power-on or reset.
    Bytes Atr() const;
    // Power-on (cold reset), also of a powered card; Reset is a warm reset of
    // a powered card and a power-on of one that is not. Either way the
    // selected file, the security environment, the verified PINs, a pending
    // chain, pending answer data and the chip's boot session are forgotten.
    // A chip image answers the cold or the warm ATR that its boot loader
    // holds. Both return the ATR.
    Bytes PowerOn();
    Bytes Reset();
    void PowerOff();
    bool IsPowered() const;

    // One command in, one answer out. A card that is not powered answers 6F00.
    Bytes Transmit(const Bytes& command);

    // Spoils the next protected answer once (see AnswerFault).
    void SpoilNextAnswer(AnswerFault fault);

    // Shows a test each command as the card handles it, secure messaging
    // taken off: called on the transmitting thread with the card locked, so
    // it must not wait for anything the card's users do.
    using CommandObserver = std::function<void(const CardCommand&)>;
    void ObserveCommands(CommandObserver observer);

    // Commands handled since construction (chained pieces and GET RESPONSE included).
    std::uint64_t CommandCount() const;
    // Of those, the commands that came with the secure-messaging class bits.
    std::uint64_t ProtectedCommandCount() const;
    // The card's memory as it is now: files, PIN counters, keys and objects.
    CardImage Snapshot() const;

private:
    struct Reply {
        Bytes data;
        std::uint16_t sw = 0x9000;
    };
    using Command = CardCommand;
    struct Chain {
        std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
    };
    struct SecurityEnvironment {
        std::uint8_t crt = 0; // A4 authentication, B6 signature, B8 confidentiality
        Bytes algorithm;
        std::uint8_t keyRef = 0;
    };
    // Set by MANAGE SECURITY ENVIRONMENT 00 22 C1 A4 for the next MUTUAL AUTHENTICATE.
    struct ChannelEnvironment {
        std::uint8_t keyRef = 0;
        std::size_t sessionEncLength = 16;
    };

    static Reply Sw(std::uint16_t sw) { return Reply{{}, sw}; }

    // What a chip keeps of a package while its LOAD commands come in.
    struct PendingLoad {
        Bytes aid;
        Bytes data;
        std::uint8_t nextBlock = 0;
    };

    void ResetState();
    // Forgets the session and picks the ATR and what the card selects at start.
    void StartSession(bool cold);
    // Everything after the transport: secure messaging, chaining, dispatch.
    Reply Answer(Command c, std::size_t& limit);
    Reply Process(Command& c);
    Reply Dispatch(const Command& c);
    Reply GetResponse(const Command& c);
    // Keeps what does not fit `limit` for GET RESPONSE and announces it with 61xx.
    Reply Split(Reply r, std::size_t limit);
    // The protected answer spoiled as asked.
    Reply Spoiled(SmSession& protection, AnswerFault fault, std::uint8_t ins, Reply r);

    // File system
    CardFile* Resolve(const std::vector<std::uint16_t>& path);
    CardFile* Current();
    std::vector<std::uint16_t> CurrentFolderPath();
    Bytes Fcp(const CardFile& file) const;
    Reply Select(const Command& c);
    Reply ReadBinary(const Command& c);
    Reply ReadBinaryOdd(const Command& c);
    Reply UpdateBinary(const Command& c);
    Reply CreateFile(const Command& c);
    Reply DeleteFile(const Command& c);
    CardFile* EfForAccess(const Command& c, std::size_t& offset, Reply& error);

    // PINs and keys
    Reply Verify(const Command& c);
    Reply ChangeReferenceData(const Command& c);
    Reply WrongPin(CardPin& pin);
    Reply ResetRetryCounter(const Command& c);
    // Whether the PIN's access rules let RESET RETRY COUNTER with new
    // reference data (or none) pass now.
    bool MayResetRetryCounter(const CardPin& pin) const;
    Reply ManageSecurityEnvironment(const Command& c);
    Reply InternalAuthenticate(const Command& c);
    Reply PerformSecurityOperation(const Command& c);
    // Checks the environment and the guarding PIN; returns the key or sets `error`.
    const CardPrivateKey* KeyForOperation(std::uint8_t crt, Reply& error);
    Reply Sign(const CardPrivateKey& key, const Bytes& input);
    Reply Decipher(const CardPrivateKey& key, const Bytes& input);

    // Security data objects
    Reply GetData(const Command& c);
    Reply PutData(const Command& c);

    // Applet and identification
    Reply AppletStatus(const Command& c);
    Reply SetAppletStatus(const Command& c);
    Reply AppletVersion(const Command& c);
    Reply GetUid(const Command& c);
    Reply GetChallenge(const Command& c);

    // The chip beneath the applet (images with a chip): its boot loader and
    // its card manager.
    bool AppletSelected() const;
    // SELECT by name as the chip takes it; nullopt leaves it to the applet.
    std::optional<Reply> ChipSelect(const Command& c);
    Reply ChipCommand(const Command& c);
    Reply NoApplication(const Command& c);
    void EnterBootLoader();
    Reply BootLoaderCommand(const Command& c);
    Reply BootLoaderWrite(const Command& c);
    Reply CardManagerCommand(const Command& c);
    Reply InstallForLoad(const Command& c);
    Reply Load(const Command& c);
    Reply InstallForInstall(const Command& c);
    Reply StoreData(const Command& c);

    // Secure-messaging channel
    Reply ManageChannelEnvironment(const Command& c);
    Reply MutualAuthenticate(const Command& c);
    Bytes SerialNumberForChannel() const;

    mutable std::mutex mutex_;
    CommandObserver observer_;
    CardImage image_;
    bool powered_ = true;
    std::uint64_t commandCount_ = 0;
    std::vector<std::uint16_t> current_; // path below the MF; empty = MF
    std::optional<SecurityEnvironment> environment_;
    std::set<std::uint8_t> verified_;
    std::optional<Chain> chain_;
    Bytes pending_;
    std::uint16_t pendingSw_ = 0x9000; // status word of the answer that pending_ ends
    std::uint64_t protectedCount_ = 0;
    std::optional<ChannelEnvironment> channelEnvironment_;
    Bytes challenge_;
    std::shared_ptr<SmSession> session_;
    AnswerFault spoil_ = AnswerFault::None;
    Bytes atr_;
    // The chip's session: the root applet selected with the transport key,
    // the boot loader booted, the chip's system running (the chip was
    // protected when it started), the applet selected (else the card
    // manager, or nothing), a package being loaded.
    bool rootSelected_ = false;
    bool booted_ = false;
    bool systemRunning_ = false;
    bool appletSelected_ = true;
    std::optional<PendingLoad> pendingLoad_;
};

} // namespace Dov::Ziruvorozo::Terminal::Vcard
