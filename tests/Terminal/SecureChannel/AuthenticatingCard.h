#pragma once

// A card that answers the channel opening of either generation with its own
// keys and the virtual card's token cryptography, and keeps what it learnt (the
// terminal's random values and key half, the session keys and counter), so
// tests can check the channel the library derived. Knobs spoil one answer
// at a time. A remote stand-in with the same card keys plays the service.

#include "SmPeer.h"

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/vcard/MutualAuthentication.h"

#include <optional>
#include <vector>

namespace SmPeer {

using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::ICommandHandler;
using Dov::Ziruvorozo::Terminal::TerminalException;

inline bytes Random(std::size_t n)
{
    return FromCard(Vcard::SmCrypto::Random(n));
}

// A card key and the token cryptography of the mutual authentication, the
// virtual card's own (the service's too: it holds the same keys).
struct CardKeys {
    int generation = 1;
    bytes kEnc;
    bytes kMac;

    std::size_t Challenge() const { return generation == 1 ? 8 : 16; }

    Vcard::ChannelKeyPair Pair() const { return {ToCard(kEnc), ToCard(kMac)}; }
    bytes Encrypt(const bytes& plain) const { return FromCard(Vcard::EncryptToken(generation, Pair(), ToCard(plain))); }
    bytes Decrypt(const bytes& cryptogram) const
    {
        return FromCard(Vcard::DecryptToken(generation, Pair(), ToCard(cryptogram)));
    }
    // Gen1: the retail MAC of the padded cryptogram; gen2: the whole CMAC.
    bytes Mac(const bytes& cryptogram) const { return FromCard(Vcard::TokenMac(generation, Pair(), ToCard(cryptogram))); }
    bytes Protect(const bytes& plain) const { return FromCard(Vcard::ProtectToken(generation, Pair(), ToCard(plain))); }
};

class AuthenticatingCard : public ICommandHandler {
public:
    explicit AuthenticatingCard(CardKeys keys, bytes serial = Random(8)) : keys(std::move(keys)), serial(std::move(serial))
    {
    }
    ~AuthenticatingCard() override
    {
        for (bytes* value : {&rndIcc, &rndIfd, &snIfd, &kIfd, &kIcc, &sessionEnc, &sessionMac, &ssc})
            Wipe(*value);
    }

    // Knobs.
    std::optional<std::size_t> challengeLength; // GET CHALLENGE answers this many bytes
    bool flipMac = false;                       // one bit of the card's MAC is wrong
    bool swapEcho = false;                      // RND.IFD and SN.IFD echoed the wrong way round
    std::optional<std::size_t> macLength;       // the card's MAC cut to this length
    std::optional<std::uint16_t> authenticateStatus;
    std::optional<ErrorCode> authenticateThrows;
    // Whether the card checks the terminal's MAC (the service has already
    // decrypted nothing in the remote case, so this is the card's own check).
    bool checkTerminalMac = true;

    std::vector<ApduCommand> commands;

    // What the card learnt.
    bytes rndIcc, rndIfd, snIfd, kIfd, kIcc;
    bytes sessionEnc, sessionMac, ssc;
    bool terminalMacOk = false;

    std::uint8_t GetMaxDataLength() override { return 0xFF; }
    void BeginTransaction() override {}
    void EndTransaction() override {}
    bool IsPresent() override { return true; }
    void Reset() override {}

    ApduResponse Send(const ApduCommand& command) override
    {
        commands.push_back(command);
        if (command.ins == 0x22)
            return ApduResponse{0x9000, {}};
        if (command.ins == 0x84) {
            rndIcc = Random(challengeLength.value_or(keys.Challenge()));
            return ApduResponse{0x9000, rndIcc};
        }
        if (command.ins == 0x82)
            return Authenticate(command.data);
        return ApduResponse{0x6D00, {}};
    }

    // The session keys and counter derived as the card derives them, cut to
    // the lengths asked for.
    void Derive(std::size_t encLength, std::size_t macLength_)
    {
        Vcard::SessionSecrets session =
            Vcard::DeriveSession(ToCard(kIfd), ToCard(kIcc), encLength, macLength_, ToCard(rndIcc), ToCard(rndIfd));
        sessionEnc = FromCard(std::move(session.enc));
        sessionMac = FromCard(std::move(session.mac));
        ssc = FromCard(std::move(session.ssc));
    }

    CardKeys keys;
    bytes serial;

private:
    ApduResponse Authenticate(const bytes& protectedToken)
    {
        if (authenticateThrows)
            throw TerminalException(*authenticateThrows, "card gone");
        if (authenticateStatus)
            return ApduResponse{*authenticateStatus, {}};
        const std::size_t r = rndIcc.size();
        const std::size_t rndLength = keys.generation == 1 ? 8 : 16;
        const std::size_t plainLength = rndLength + 8 + r + 8 + 32;
        const std::size_t theirMac = keys.generation == 1 ? 8 : 16;
        if (protectedToken.size() != plainLength + theirMac)
            return ApduResponse{0x6700, {}};
        const bytes cryptogram = Part(protectedToken, 0, plainLength);
        terminalMacOk = keys.Mac(cryptogram) == Part(protectedToken, plainLength, theirMac);
        if (checkTerminalMac && !terminalMacOk)
            return ApduResponse{0x6300, {}};
        bytes token = keys.Decrypt(cryptogram);
        rndIfd = Part(token, 0, rndLength);
        snIfd = Part(token, rndLength, 8);
        const bool challengeOk = Part(token, rndLength + 8, r) == rndIcc;
        kIfd = Part(token, rndLength + 8 + r + 8, 32);
        Wipe(token);
        if (!challengeOk)
            return ApduResponse{0x6300, {}};
        kIcc = Random(32);
        bytes cardToken = Cat(Cat(Cat(Cat(rndIcc, serial), swapEcho ? snIfd : rndIfd), swapEcho ? rndIfd : snIfd), kIcc);
        bytes answer = keys.Protect(cardToken);
        Wipe(cardToken);
        if (macLength)
            answer.resize(plainLength + *macLength);
        if (flipMac)
            answer.back() ^= 0x01;
        return ApduResponse{0x9000, answer};
    }
};

// The remote service's stand-in: the card's keys on the service's side.
// Gen1 is given the card's cryptogram without its MAC; gen2 the whole answer.
class ServiceWithKeys {
public:
    explicit ServiceWithKeys(CardKeys keys) : keys(std::move(keys)) {}

    void MutualAuthenticate(bytes& token)
    {
        terminalToken = token;
        token = keys.Protect(token);
    }
    // The card's cryptogram is as long as the terminal's plain token; a gen2
    // answer also carries the card's MAC, which the service checks.
    void VerifyMutualAuthenticate(bytes& answer)
    {
        cardAnswer = answer;
        const bytes cryptogram = Part(answer, 0, terminalToken.size());
        if (keys.generation == 2) {
            const bytes mac = Part(answer, cryptogram.size(), answer.size() - cryptogram.size());
            if (Part(keys.Mac(cryptogram), 0, mac.size()) != mac)
                throw TerminalException(ErrorCode::InternalError, "Error calling VerifyMutualAuthenticate.");
        }
        answer = keys.Decrypt(cryptogram);
    }

    CardKeys keys;
    bytes terminalToken;
    bytes cardAnswer;
};

} // namespace SmPeer
