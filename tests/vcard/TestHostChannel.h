#pragma once

#include "tests/vcard/CardImage.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// A host side of secure messaging for the card's tests, written straight on
// OpenSSL and apart from the card's own code: it opens a channel as the card
// library does (MSE SET 00 22 C1 A4, GET CHALLENGE, MUTUAL AUTHENTICATE) and
// wraps every command and unwraps every answer, so that each side checks
// the other. Failures throw std::runtime_error naming the step.
class TestHostChannel {
public:
    // One command APDU out, the whole answer (data and status word) back.
    using Transport = std::function<Bytes(const Bytes&)>;

    struct Answer {
        Bytes data;
        std::uint16_t sw = 0;
    };

    // Opens a channel of the card's generation under the key reference.
    // `serialNumber` is the content of the card's serial-number file.
    TestHostChannel(Transport transport, int generation, std::uint8_t keyRef, const ChannelKeyPair& cardKey,
                    const Bytes& serialNumber);

    // A host token encrypted under the card key with its MAC appended, as
    // MUTUAL AUTHENTICATE carries it. For hostile tests.
    static Bytes ProtectToken(int generation, const ChannelKeyPair& cardKey, const Bytes& token);

    // The protected command APDU as sent (the counter moves by one). The
    // second generation switches to extended lengths when the body needs it.
    Bytes Wrap(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data,
               std::uint8_t le = 0x00);
    // A protected command APDU built from any data objects: the counter
    // moves, DO 8E with the right MAC is appended. For hostile tests.
    Bytes WrapObjects(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& objects);
    // A protected command whose DO 87 holds `blocks` encrypted as they are,
    // without padding, followed by DO 97 (Le 00) and a right MAC. For
    // hostile tests.
    Bytes WrapUnpadded(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& blocks);
    // The plain answer inside a whole protected one (the counter moves by
    // one); DO 99 must repeat the outer status word.
    Answer Unwrap(const Bytes& data, std::uint16_t sw);

    // Wraps, sends (chained pieces of at most 231 bytes when longer, each
    // acknowledged with a protected 9000), collects 61xx with plain GET
    // RESPONSE and unwraps.
    Answer Send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data = {},
                std::uint8_t le = 0x00);
    // Sends a prepared APDU and collects 61xx; nothing unwrapped.
    Answer Exchange(const Bytes& apdu);

    // What the last Send or Exchange cost: APDUs on the wire, and the size
    // of the first answer (data and status word).
    std::size_t LastApduCount() const { return lastApdus_; }
    std::size_t LastFirstAnswerSize() const { return lastFirstAnswer_; }
    const Bytes& Ssc() const { return ssc_; }
    static constexpr std::size_t MaxPlainData = 231;

private:
    Bytes Mac(const Bytes& input) const;
    Bytes Cipher(const Bytes& data, bool encrypt) const;
    Bytes Transmit(const Bytes& apdu);
    void Increment();

    Transport transport_;
    int generation_;
    Bytes enc_, mac_, ssc_;
    std::size_t lastApdus_ = 0, lastFirstAnswer_ = 0;
};

} // namespace Dov::Ziruvorozo::Terminal::Vcard
