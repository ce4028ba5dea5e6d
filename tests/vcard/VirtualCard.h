#pragma once

#include "tests/vcard/CardImage.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// The emulated applet: command APDU bytes in, response APDU bytes out
// (data followed by SW1 SW2). It behaves as a T=1 card: a trailing Le is
// accepted on every command, answers longer than the command allows are
// split with 61xx and GET RESPONSE, and chained pieces (CLA bit 0x10) are
// collected and acknowledged with 9000.
//
// All public operations are thread-safe.
class VirtualCard {
public:
    explicit VirtualCard(CardImage image);

    // The ATR the card answers on power-on.
    Bytes Atr() const;
    // Power-on or warm reset: the selected file, the security environment,
    // the verified PINs, a pending chain and pending answer data are forgotten.
    // Returns the ATR.
    Bytes Reset();
    void PowerOff();
    bool IsPowered() const;

    // One command in, one answer out. A card that is not powered answers 6F00.
    Bytes Transmit(const Bytes& command);

    // Commands handled since construction (chained pieces and GET RESPONSE included).
    std::uint64_t CommandCount() const;
    // The card's memory as it is now: files, PIN counters, keys and objects.
    CardImage Snapshot() const;

private:
    struct Reply {
        Bytes data;
        std::uint16_t sw = 0x9000;
    };
    struct Command {
        std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
        std::optional<std::size_t> le; // 0 in the APDU means 256

        // Bytes the host is ready to take: an absent or zero Le means 256.
        std::size_t Expected() const { return !le || *le == 0 ? 256 : *le; }
    };
    struct Chain {
        std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
    };
    struct SecurityEnvironment {
        std::uint8_t crt = 0; // A4 authentication, B6 signature, B8 confidentiality
        Bytes algorithm;
        std::uint8_t keyRef = 0;
    };

    static Reply Sw(std::uint16_t sw) { return Reply{{}, sw}; }

    void ResetState();
    Reply Dispatch(const Command& c);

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
    Reply PutObject(std::uint32_t tag, const std::vector<Tlv>& templates);

    // Applet and identification
    Reply AppletStatus(const Command& c);
    Reply SetAppletStatus(const Command& c);
    Reply AppletVersion(const Command& c);
    Reply GetUid(const Command& c);
    Reply GetChallenge(const Command& c);

    mutable std::mutex mutex_;
    CardImage image_;
    bool powered_ = true;
    std::uint64_t commandCount_ = 0;
    std::vector<std::uint16_t> current_; // path below the MF; empty = MF
    std::optional<SecurityEnvironment> environment_;
    std::set<std::uint8_t> verified_;
    std::optional<Chain> chain_;
    Bytes pending_;
};

} // namespace Dov::Ziruvorozo::Terminal::Vcard
