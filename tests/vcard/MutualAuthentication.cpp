/*
 * Gives the card's side of MUTUAL AUTHENTICATE. The token helpers choose the first-generation
 * (triple DES, retail MAC) or second-generation (AES, CMAC) cipher by `generation`.
 * AnswerMutualAuthentication checks the host data's length, then its MAC, then the decrypted
 * token's echo, in that order. It then builds and protects the card's token and passes both key
 * halves to DeriveSession for the secure messaging session. Each buffer that holds a key half, a
 * plain token or the shared secret is wiped once it has been used.
 */
#include "tests/vcard/MutualAuthentication.h"

#include "tests/vcard/AppletCodes.h"
#include "tests/vcard/CardSmCrypto.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

namespace {

// A serial number takes 8 bytes and each key half (K.IFD, K.ICC) 32, so a token is 2*(8+8)+32 = 64
// bytes on the first generation and 2*(16+8)+32 = 80 on the second.
constexpr std::size_t kSerialLength = 8, kHalfLength = 32;

// Copies data[from, from+length); it checks no bounds itself, so the range must lie within data.
Bytes Part(const Bytes& data, std::size_t from, std::size_t length)
{
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                 data.begin() + static_cast<std::ptrdiff_t>(from + length));
}

Bytes Join(std::initializer_list<const Bytes*> parts)
{
    Bytes out;
    for (const auto* p : parts)
        out.insert(out.end(), p->begin(), p->end());
    return out;
}

// Compares in constant time, and gives false instead of reading past the end when a is shorter
// than at + b.size().
bool Same(const Bytes& a, std::size_t at, const Bytes& b)
{
    return a.size() >= at + b.size() && CRYPTO_memcmp(a.data() + at, b.data(), b.size()) == 0;
}

// Hashes secret || 00 00 00 counter with SHA-256 and keeps the leading `length` bytes; the input
// is wiped because it holds the shared secret.
Bytes SessionKey(const Bytes& secret, std::uint8_t counter, std::size_t length)
{
    Bytes input(secret);
    input.insert(input.end(), {0x00, 0x00, 0x00, counter});
    Bytes key = SmCrypto::Sha256(input);
    SmCrypto::Wipe(input);
    key.resize(length);
    return key;
}

} // namespace

// The second generation uses AES-CBC from a 16-byte zero IV; the first uses TdesCbc, which takes
// no IV here.
Bytes EncryptToken(int generation, const ChannelKeyPair& key, const Bytes& token)
{
    return generation >= 2 ? SmCrypto::AesCbc(key.enc, Bytes(16, 0x00), token, true)
                           : SmCrypto::TdesCbc(key.enc, token, true);
}

Bytes DecryptToken(int generation, const ChannelKeyPair& key, const Bytes& cryptogram)
{
    return generation >= 2 ? SmCrypto::AesCbc(key.enc, Bytes(16, 0x00), cryptogram, false)
                           : SmCrypto::TdesCbc(key.enc, cryptogram, false);
}

// The second generation takes the whole 16-byte CMAC; the first pads the cryptogram by method 2 to
// whole 8-byte blocks before the retail MAC.
Bytes TokenMac(int generation, const ChannelKeyPair& key, const Bytes& cryptogram)
{
    return generation >= 2 ? SmCrypto::AesCmac(key.mac, cryptogram)
                           : SmCrypto::RetailMac(key.mac, SmCrypto::Pad(cryptogram, 8));
}

Bytes ProtectToken(int generation, const ChannelKeyPair& key, const Bytes& token)
{
    Bytes cryptogram = EncryptToken(generation, key, token);
    const Bytes mac = TokenMac(generation, key, cryptogram);
    cryptogram.insert(cryptogram.end(), mac.begin(), mac.end());
    return cryptogram;
}

// Wipes all three values so that moved-from and discarded sessions leave no key bytes behind.
SessionSecrets::~SessionSecrets()
{
    SmCrypto::Wipe(enc);
    SmCrypto::Wipe(mac);
    SmCrypto::Wipe(ssc);
}

// The shared secret is the XOR of the two halves over the shorter length. The encryption key uses
// counter 01 and the MAC key counter 02. For the counter, a 16-byte challenge and a 16-byte random
// give 8 + 8 = 16 bytes, and 8-byte ones on the first generation give 4 + 4 = 8.
SessionSecrets DeriveSession(const Bytes& hostHalf, const Bytes& cardHalf, std::size_t encLength,
                             std::size_t macLength, const Bytes& cardChallenge, const Bytes& hostRandom)
{
    Bytes secret(std::min(hostHalf.size(), cardHalf.size()));
    for (std::size_t i = 0; i < secret.size(); ++i)
        secret[i] = static_cast<std::uint8_t>(hostHalf[i] ^ cardHalf[i]);
    SessionSecrets session;
    session.enc = SessionKey(secret, 0x01, encLength);
    session.mac = SessionKey(secret, 0x02, macLength);
    SmCrypto::Wipe(secret);
    const std::size_t cardPart = cardChallenge.size() / 2, hostPart = hostRandom.size() / 2;
    session.ssc = Part(cardChallenge, cardChallenge.size() - cardPart, cardPart);
    session.ssc.insert(session.ssc.end(), hostRandom.end() - static_cast<std::ptrdiff_t>(hostPart), hostRandom.end());
    return session;
}

AuthenticationAnswer AnswerMutualAuthentication(int generation, const ChannelKeyPair& cardKey,
                                                std::size_t sessionEncLength, const Bytes& challenge,
                                                const Bytes& serialNumber, const Bytes& hostData)
{
    const std::size_t randomLength = generation >= 2 ? 16 : 8; // RND.IFD and RND.ICC
    const std::size_t tokenLength = 2 * (randomLength + kSerialLength) + kHalfLength;
    AuthenticationAnswer answer;

    // The MAC follows the cryptogram: 8 bytes on the first generation, 8 to
    // 16 leading bytes of the CMAC on the second.
    const std::size_t macLength = hostData.size() > tokenLength ? hostData.size() - tokenLength : 0;
    // Whatever follows the token is taken as the MAC. On the second generation, 96 bytes of host
    // data leave a 16-byte MAC and 88 leave 8; on the first, only 64 + 8 = 72 bytes are accepted.
    if (generation >= 2 ? (macLength < 8 || macLength > 16) : macLength != 8) {
        answer.sw = kWrongLength;
        return answer;
    }
    // The MAC is checked over the cryptogram before anything is decrypted, and only its leading
    // macLength bytes are compared, so a truncated CMAC passes.
    Bytes cryptogram = Part(hostData, 0, tokenLength);
    const Bytes expected = TokenMac(generation, cardKey, cryptogram);
    if (CRYPTO_memcmp(expected.data(), hostData.data() + tokenLength, macLength) != 0) {
        answer.sw = kAuthenticationFailed;
        return answer;
    }
    Bytes hostToken = DecryptToken(generation, cardKey, cryptogram);
    // RND.IFD || SN.IFD || RND.ICC || SN.ICC || K.IFD
    const std::size_t echo = randomLength + kSerialLength;
    // The card's challenge must sit after RND.IFD || SN.IFD, at offset 24 on the second generation
    // (16 on the first), and its serial number right after the challenge, at 40 (24).
    if (!Same(hostToken, echo, challenge) || !Same(hostToken, echo + randomLength, serialNumber)) {
        SmCrypto::Wipe(hostToken);
        answer.sw = kAuthenticationFailed;
        return answer;
    }
    const Bytes hostRandom = Part(hostToken, 0, randomLength);
    const Bytes hostSerial = Part(hostToken, randomLength, kSerialLength);
    Bytes hostHalf = Part(hostToken, tokenLength - kHalfLength, kHalfLength);
    SmCrypto::Wipe(hostToken);

    // The card's token has the same layout as the host's, with the two sides swapped, so each end
    // can check its own values in the same place.
    Bytes cardHalf = SmCrypto::Random(kHalfLength);
    Bytes cardToken = Join({&challenge, &serialNumber, &hostRandom, &hostSerial, &cardHalf});
    answer.data = ProtectToken(generation, cardKey, cardToken);
    SmCrypto::Wipe(cardToken);

    // On the first generation both session keys are 16 bytes whatever the arguments say; on the
    // second, the encryption key takes the requested length and the MAC key the card MAC key's
    // length.
    SessionSecrets session = DeriveSession(hostHalf, cardHalf, generation >= 2 ? sessionEncLength : 16,
                                           generation >= 2 ? cardKey.mac.size() : 16, challenge, hostRandom);
    SmCrypto::Wipe(hostHalf);
    SmCrypto::Wipe(cardHalf);
    answer.session = std::make_unique<SmSession>(generation, std::move(session.enc), std::move(session.mac),
                                                 std::move(session.ssc));
    return answer;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
