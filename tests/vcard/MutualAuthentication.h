#pragma once

#include "tests/vcard/CardImage.h"
#include "tests/vcard/SmSession.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// What the card answers to MUTUAL AUTHENTICATE and, on success, the session
// that the exchange starts.
struct AuthenticationAnswer {
    std::uint16_t sw = 0x9000;
    Bytes data;                          // the card's protected token
    std::unique_ptr<SmSession> session;
};

// The card's side of the symmetric mutual authentication with key exchange.
// The host's data are its token, encrypted under the card key, followed by
// its MAC: 64 + 8 bytes on the first generation (two-key triple DES, CBC,
// zero IV; MAC algorithm 3 over the padded cryptogram), 80 + 8 to 16 bytes
// on the second (AES-CBC, zero IV; AES-CMAC). The token must echo the card's
// challenge and serial number; the card answers with its own token
// RND.ICC || SN.ICC || RND.IFD || SN.IFD || K.ICC protected the same way
// (a whole 16-byte CMAC on the second generation) and derives the session:
// keys from SHA-256(K.IFD xor K.ICC || 00000001 / 00000002), cut to
// `sessionEncLength` and to the card MAC key's length (16 on the first
// generation); counter from the last halves of both challenges.
//
// Refusals: 6700 for host data of the wrong length, 6300 for a wrong MAC or
// a token that does not echo the challenge and serial number.
AuthenticationAnswer AnswerMutualAuthentication(int generation, const ChannelKeyPair& cardKey,
                                                std::size_t sessionEncLength, const Bytes& challenge,
                                                const Bytes& serialNumber, const Bytes& hostData);

} // namespace Dov::Ziruvorozo::Terminal::Vcard
