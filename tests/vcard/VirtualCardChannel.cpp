// The card's side of channel opening: the authentication environment, the
// challenge and MUTUAL AUTHENTICATE, which starts a secure-messaging session.
#include "tests/vcard/VirtualCard.h"

#include "tests/vcard/AppletCodes.h"
#include "tests/vcard/CardSmCrypto.h"
#include "tests/vcard/MutualAuthentication.h"

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

namespace {

constexpr std::uint8_t kAlgorithmTag = 0x80;
constexpr std::uint8_t kKeyReferenceTag = 0x83;
constexpr std::size_t kSerialLength = 8;

// The session key length an algorithm reference asks for, or 0 when the
// card's generation does not know it: 8C on the first generation (two-key
// triple DES); FF 40 10 4C (AES-128) and FF 40 10 8C (AES-256) on the second.
std::size_t SessionKeyLength(int generation, const Bytes& algorithm)
{
    if (generation < 2)
        return algorithm == Bytes{0x8C} ? 16 : 0;
    if (algorithm == Bytes{0xFF, 0x40, 0x10, 0x4C})
        return 16;
    if (algorithm == Bytes{0xFF, 0x40, 0x10, 0x8C})
        return 32;
    return 0;
}

bool UsableKey(int generation, const ChannelKeyPair& key, std::size_t sessionEncLength)
{
    if (generation < 2)
        return key.enc.size() == 16 && key.mac.size() == 16;
    return key.enc.size() == sessionEncLength && (key.mac.size() == 16 || key.mac.size() == 32);
}

} // namespace

VirtualCard::Reply VirtualCard::ManageChannelEnvironment(const Command& c)
{
    if (c.p2 != 0xA4)
        return Sw(kWrongP1P2);
    auto list = ParseTlvs(c.data);
    if (!list)
        return Sw(kWrongData);
    auto algorithm = FindTlv(*list, kAlgorithmTag);
    auto keyRef = FindTlv(*list, kKeyReferenceTag);
    if (algorithm == nullptr || keyRef == nullptr || keyRef->value.size() != 1)
        return Sw(kWrongData);
    const std::size_t sessionEncLength = SessionKeyLength(image_.generation, algorithm->value);
    if (sessionEncLength == 0)
        return Sw(kWrongData);
    auto key = image_.ChannelKeysOf(keyRef->value[0]);
    if (!key)
        return Sw(kReferenceNotFound);
    // The algorithm must fit the key the card holds under the reference.
    const bool usable = UsableKey(image_.generation, *key, sessionEncLength);
    SmCrypto::Wipe(key->enc);
    SmCrypto::Wipe(key->mac);
    if (!usable)
        return Sw(kWrongData);
    channelEnvironment_ = ChannelEnvironment{keyRef->value[0], sessionEncLength};
    return Sw(kOk);
}

Bytes VirtualCard::SerialNumberForChannel() const
{
    // The last bytes of the serial-number file, as the host reads them.
    const CardFile* file = image_.FindFile("D003");
    if (file == nullptr || file->IsFolder() || file->body.size() < kSerialLength)
        return {};
    return Bytes(file->body.end() - static_cast<std::ptrdiff_t>(kSerialLength), file->body.end());
}

VirtualCard::Reply VirtualCard::MutualAuthenticate(const Command& c)
{
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    // Whatever comes of it, the running session ends and the challenge is
    // used up: one try per challenge.
    session_.reset();
    Bytes challenge = std::move(challenge_);
    challenge_.clear();
    const std::size_t challengeLength = image_.generation >= 2 ? 16 : 8;
    const Bytes serial = SerialNumberForChannel();
    if (!channelEnvironment_ || challenge.size() != challengeLength || serial.empty())
        return Sw(kConditionsNotSatisfied);
    auto key = image_.ChannelKeysOf(channelEnvironment_->keyRef);
    if (!key)
        return Sw(kReferenceNotFound);
    auto answer = AnswerMutualAuthentication(image_.generation, *key, channelEnvironment_->sessionEncLength, challenge,
                                             serial, c.data);
    SmCrypto::Wipe(key->enc);
    SmCrypto::Wipe(key->mac);
    if (answer.sw != kOk)
        return Sw(answer.sw);
    session_ = std::move(answer.session);
    return Reply{std::move(answer.data), kOk};
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
