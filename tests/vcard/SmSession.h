#pragma once

#include "tests/vcard/CardCommand.h"

#include <cstdint>
#include <optional>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// The card's half of one secure-messaging session, started by a successful
// MUTUAL AUTHENTICATE: it checks and opens every protected command and
// protects every answer, moving the send sequence counter by one for each,
// in step with the host.
//
// First generation: two-key triple DES (CBC, zero IV), ISO/IEC 9797-1 MAC
// algorithm 3, 8-byte counter. Second generation: AES-128 or AES-256 (CBC,
// IV = the counter encrypted), AES-CMAC cut to 8 bytes, 16-byte counter.
// Both MAC the counter, the command header padded to a block and the data
// objects before DO 8E.
class SmSession {
public:
    // Throws std::invalid_argument for keys or a counter of the wrong size.
    SmSession(int generation, Bytes encKey, Bytes macKey, Bytes ssc);
    ~SmSession(); // wipes the keys and the counter
    SmSession(const SmSession&) = delete;
    SmSession& operator=(const SmSession&) = delete;
    SmSession(SmSession&&) = default;
    SmSession& operator=(SmSession&&) = default;

    // The plain command inside a protected one (class without the secure-
    // messaging bits, Le from DO 97), or nullopt with the refusal: 6987 when
    // DO 8E or DO 97 is missing, 6988 when an object is malformed, the MAC
    // differs or the cryptogram does not open to padded data.
    std::optional<CardCommand> UnwrapCommand(const CardCommand& command, std::uint16_t& refusal);
    // The protected answer data: the cryptogram of `data` in DO 87 (DO 85 for
    // an odd INS, mirroring the command) when there are data, DO 99 with the
    // status word, DO 8E with the MAC.
    Bytes WrapResponse(std::uint8_t ins, const Bytes& data, std::uint16_t sw);

    // The pieces of a protected answer, for answers built by hand (a hostile
    // card in the tests): `blocks` (whole blocks, padded or not) encrypted as
    // the cryptogram of the next answer, under the counter that Seal will
    // use; and `objects` closed with DO 8E, which moves the counter by one.
    Bytes EncryptForNextAnswer(const Bytes& blocks) const;
    Bytes Seal(const Bytes& objects);

    int Generation() const { return generation_; }
    const Bytes& Ssc() const { return ssc_; }

private:
    std::size_t Block() const { return generation_ >= 2 ? 16 : 8; }
    void Increment();
    // The 8-byte MAC of the counter followed by `input`, padded here.
    Bytes Mac(const Bytes& input) const;
    Bytes Decrypt(const Bytes& cryptogram) const;

    int generation_;
    Bytes enc_, mac_, ssc_;
};

} // namespace Dov::Ziruvorozo::Terminal::Vcard
