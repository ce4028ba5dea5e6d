#pragma once

#include "tests/vcard/CardImage.h"
#include "tests/vcard/SmSession.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// How a card key protects an authentication token, the same on both ends of
// MUTUAL AUTHENTICATE and at a remote service that holds the card's keys.
// The cipher is two-key triple DES (first generation) or AES-128/256 by the
// key's length (second), in CBC mode from a zero IV over whole blocks. The
// token MAC is MAC algorithm 3 over the cryptogram padded by method 2, 8
// bytes (first generation), or the whole 16-byte AES-CMAC of the cryptogram
// (second). ProtectToken gives the cryptogram followed by its MAC.
Bytes EncryptToken(int generation, const ChannelKeyPair& key, const Bytes& token);
Bytes DecryptToken(int generation, const ChannelKeyPair& key, const Bytes& cryptogram);
Bytes TokenMac(int generation, const ChannelKeyPair& key, const Bytes& cryptogram);
Bytes ProtectToken(int generation, const ChannelKeyPair& key, const Bytes& token);

// The session both ends derive: keys from SHA-256(K.IFD xor K.ICC || 00000001
// / 00000002) cut to the lengths given, counter from the second half of the
// card's challenge followed by the second half of the host's random value.
// The values are wiped with the object.
struct SessionSecrets {
    Bytes enc, mac, ssc;
    SessionSecrets() = default;
    SessionSecrets(SessionSecrets&&) = default;
    SessionSecrets& operator=(SessionSecrets&&) = default;
    ~SessionSecrets();
};
SessionSecrets DeriveSession(const Bytes& hostHalf, const Bytes& cardHalf, std::size_t encLength,
                             std::size_t macLength, const Bytes& cardChallenge, const Bytes& hostRandom);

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
