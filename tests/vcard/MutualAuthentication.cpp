#include "tests/vcard/MutualAuthentication.h"

#include "tests/vcard/AppletCodes.h"
#include "tests/vcard/CardSmCrypto.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

namespace {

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

bool Same(const Bytes& a, std::size_t at, const Bytes& b)
{
    return a.size() >= at + b.size() && CRYPTO_memcmp(a.data() + at, b.data(), b.size()) == 0;
}

// Both generations differ only in sizes and primitives.
struct Scheme {
    std::size_t randomLength; // RND.IFD and RND.ICC
    std::size_t block;
    bool aes;
};

Bytes Protect(const Scheme& s, const ChannelKeyPair& key, const Bytes& token)
{
    Bytes cryptogram = s.aes ? SmCrypto::AesCbc(key.enc, Bytes(16, 0x00), token, true)
                             : SmCrypto::TdesCbc(key.enc, token, true);
    Bytes mac = s.aes ? SmCrypto::AesCmac(key.mac, cryptogram)
                      : SmCrypto::RetailMac(key.mac, SmCrypto::Pad(cryptogram, s.block));
    cryptogram.insert(cryptogram.end(), mac.begin(), mac.end());
    return cryptogram;
}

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

AuthenticationAnswer AnswerMutualAuthentication(int generation, const ChannelKeyPair& cardKey,
                                                std::size_t sessionEncLength, const Bytes& challenge,
                                                const Bytes& serialNumber, const Bytes& hostData)
{
    const Scheme s = generation >= 2 ? Scheme{16, 16, true} : Scheme{8, 8, false};
    constexpr std::size_t kSerialLength = 8, kHalfLength = 32;
    const std::size_t tokenLength = 2 * (s.randomLength + kSerialLength) + kHalfLength;
    AuthenticationAnswer answer;

    // The MAC follows the cryptogram: 8 bytes on the first generation, 8 to
    // 16 leading bytes of the CMAC on the second.
    const std::size_t macLength = hostData.size() > tokenLength ? hostData.size() - tokenLength : 0;
    if (s.aes ? (macLength < 8 || macLength > 16) : macLength != 8) {
        answer.sw = kWrongLength;
        return answer;
    }
    Bytes cryptogram = Part(hostData, 0, tokenLength);
    Bytes expected = s.aes ? SmCrypto::AesCmac(cardKey.mac, cryptogram)
                           : SmCrypto::RetailMac(cardKey.mac, SmCrypto::Pad(cryptogram, s.block));
    if (CRYPTO_memcmp(expected.data(), hostData.data() + tokenLength, macLength) != 0) {
        answer.sw = kAuthenticationFailed;
        return answer;
    }
    Bytes hostToken = s.aes ? SmCrypto::AesCbc(cardKey.enc, Bytes(16, 0x00), cryptogram, false)
                            : SmCrypto::TdesCbc(cardKey.enc, cryptogram, false);
    // RND.IFD || SN.IFD || RND.ICC || SN.ICC || K.IFD
    const std::size_t echo = s.randomLength + kSerialLength;
    if (!Same(hostToken, echo, challenge) || !Same(hostToken, echo + s.randomLength, serialNumber)) {
        SmCrypto::Wipe(hostToken);
        answer.sw = kAuthenticationFailed;
        return answer;
    }
    const Bytes hostRandom = Part(hostToken, 0, s.randomLength);
    const Bytes hostSerial = Part(hostToken, s.randomLength, kSerialLength);
    Bytes hostHalf = Part(hostToken, tokenLength - kHalfLength, kHalfLength);
    SmCrypto::Wipe(hostToken);

    Bytes cardHalf = SmCrypto::Random(kHalfLength);
    Bytes cardToken = Join({&challenge, &serialNumber, &hostRandom, &hostSerial, &cardHalf});
    answer.data = Protect(s, cardKey, cardToken);
    SmCrypto::Wipe(cardToken);

    Bytes secret(kHalfLength);
    std::transform(hostHalf.begin(), hostHalf.end(), cardHalf.begin(), secret.begin(),
                   [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a ^ b); });
    SmCrypto::Wipe(hostHalf);
    SmCrypto::Wipe(cardHalf);
    Bytes enc = SessionKey(secret, 0x01, generation >= 2 ? sessionEncLength : 16);
    Bytes mac = SessionKey(secret, 0x02, generation >= 2 ? cardKey.mac.size() : 16);
    SmCrypto::Wipe(secret);

    const std::size_t half = s.randomLength / 2;
    Bytes ssc = Part(challenge, half, half);
    Bytes hostLast = Part(hostRandom, half, half);
    ssc.insert(ssc.end(), hostLast.begin(), hostLast.end());
    answer.session = std::make_unique<SmSession>(generation, std::move(enc), std::move(mac), std::move(ssc));
    return answer;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
