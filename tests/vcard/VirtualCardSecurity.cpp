// PINs and private-key operations, each key guarded by its PIN.
#include "tests/vcard/VirtualCard.h"

#include "tests/vcard/AppletCodes.h"
#include "tests/vcard/CardCrypto.h"
#include "tests/vcard/PinAccessRules.h"

#include <algorithm>
#include <map>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

// ---------------------------------------------------------------- PINs

namespace {

// The third creation byte of a PIN whose blocking locks the applet.
constexpr std::uint8_t kLocksApplet = 2;

std::uint16_t TriesLeft(const CardPin& pin)
{
    return static_cast<std::uint16_t>(0x63C0 | std::min<std::uint8_t>(pin.remainingTries, 0x0F));
}

// A value outside the PIN's length rule is refused before it costs a try.
bool FitsLengthRule(const CardPin& pin, std::size_t length)
{
    return (pin.minLength == 0 || length >= pin.minLength) && (pin.maxLength == 0 || length <= pin.maxLength);
}

// VERIFY and CHANGE REFERENCE DATA address a PIN by P2 with P1 zero; null
// with the refusal's status word otherwise.
CardPin* AddressedPin(std::map<std::uint8_t, CardPin>& pins, std::uint8_t p1, std::uint8_t p2, std::uint16_t& refusal)
{
    if (p1 != 0x00) {
        refusal = kWrongP1P2;
        return nullptr;
    }
    const auto it = pins.find(p2);
    if (it == pins.end()) {
        refusal = kReferenceNotFound;
        return nullptr;
    }
    return &it->second;
}

} // namespace

// A PIN whose third creation byte is 2 locks a personalised or activated
// applet when it blocks.
VirtualCard::Reply VirtualCard::WrongPin(CardPin& pin)
{
    verified_.erase(pin.ref);
    if (pin.remainingTries > 0) {
        --pin.remainingTries;
        const bool inUse = image_.appletStatus == kPersonalised || image_.appletStatus == kActivated;
        if (pin.remainingTries == 0 && pin.proprietary[2] == kLocksApplet && inUse)
            image_.appletStatus = kLocked;
    }
    return Sw(TriesLeft(pin));
}

VirtualCard::Reply VirtualCard::Verify(const Command& c)
{
    std::uint16_t refusal = 0;
    CardPin* addressed = AddressedPin(image_.pins, c.p1, c.p2, refusal);
    if (addressed == nullptr)
        return Sw(refusal);
    auto& pin = *addressed;
    if (c.data.empty()) { // status query
        if (verified_.count(pin.ref))
            return Sw(kOk);
        if (pin.remainingTries == 0)
            return Sw(kBlocked);
        return Sw(TriesLeft(pin));
    }
    if (pin.remainingTries == 0)
        return Sw(kBlocked);
    if (!FitsLengthRule(pin, c.data.size()))
        return Sw(kWrongData);
    if (c.data != pin.value)
        return WrongPin(pin);
    pin.remainingTries = pin.maxTries;
    verified_.insert(pin.ref);
    return Sw(kOk);
}

VirtualCard::Reply VirtualCard::ChangeReferenceData(const Command& c)
{
    std::uint16_t refusal = 0;
    CardPin* addressed = AddressedPin(image_.pins, c.p1, c.p2, refusal);
    if (addressed == nullptr)
        return Sw(refusal);
    auto& pin = *addressed;
    if (pin.remainingTries == 0)
        return Sw(kBlocked);
    if (c.data.size() <= pin.value.size() || !std::equal(pin.value.begin(), pin.value.end(), c.data.begin()))
        return WrongPin(pin);
    Bytes replacement(c.data.begin() + static_cast<std::ptrdiff_t>(pin.value.size()), c.data.end());
    if (!FitsLengthRule(pin, replacement.size()))
        return Sw(kWrongData);
    pin.value = std::move(replacement);
    pin.remainingTries = pin.maxTries;
    verified_.insert(pin.ref);
    return Sw(kOk);
}

namespace {

constexpr std::uint8_t kPuk = 0x05;
constexpr std::uint8_t kNoCondition = 0x00;
constexpr std::uint8_t kNever = 0xFF;
constexpr std::uint8_t kUserAuthenticationCondition = 0x10;

} // namespace

// P1 00: the PUK's value (the resetting code) and the new value; 01: the
// resetting code alone; 02: the new value alone; 03: nothing. Without the
// resetting code the PIN's access rules decide. The tries come back to the
// most; a PIN that was verified must be verified again.
VirtualCard::Reply VirtualCard::ResetRetryCounter(const Command& c)
{
    if (c.p1 > 0x03)
        return Sw(kWrongP1P2);
    const auto it = image_.pins.find(c.p2);
    if (it == image_.pins.end())
        return Sw(kReferenceNotFound);
    CardPin& pin = it->second;
    const bool withValue = c.p1 == 0x00 || c.p1 == 0x02;
    Bytes value;
    if (c.p1 <= 0x01) {
        const auto found = image_.pins.find(kPuk);
        if (found == image_.pins.end())
            return Sw(kReferenceNotFound);
        CardPin& puk = found->second;
        if (puk.remainingTries == 0)
            return Sw(kBlocked);
        const std::size_t codeLength = puk.value.size();
        const bool fits = withValue ? c.data.size() > codeLength : c.data.size() == codeLength;
        if (!fits)
            return WrongPin(puk);
        value.assign(c.data.begin() + static_cast<std::ptrdiff_t>(codeLength), c.data.end());
        // A new value outside the length rule costs no try of the resetting code.
        if (withValue && !FitsLengthRule(pin, value.size()))
            return Sw(kWrongData);
        if (!std::equal(puk.value.begin(), puk.value.end(), c.data.begin()))
            return WrongPin(puk);
        puk.remainingTries = puk.maxTries;
    } else {
        if (withValue == c.data.empty())
            return Sw(kWrongLength);
        if (!MayResetRetryCounter(pin))
            return Sw(kSecurityNotSatisfied);
        value = c.data;
        if (withValue && !FitsLengthRule(pin, value.size()))
            return Sw(kWrongData);
    }
    if (withValue)
        pin.value = value;
    pin.remainingTries = pin.maxTries;
    verified_.erase(pin.ref);
    return Sw(kOk);
}

bool VirtualCard::MayResetRetryCounter(const CardPin& pin) const
{
    // A PIN without rules is reset under the PUK.
    if (pin.accessRules.empty())
        return verified_.count(kPuk) != 0;
    const auto conditions = ConditionsFor(pin.accessRules, kResetRetryCounterMode);
    if (!conditions)
        return false;
    for (const auto condition : *conditions) {
        if (condition == kNoCondition)
            return true;
        if (condition == kNever)
            continue;
        // Of a condition the card checks the user authentication; secure
        // messaging and external authentication are the channel's, which
        // the card does not tie to single commands.
        if ((condition & kUserAuthenticationCondition) == 0)
            return true;
        const auto needed = UserAuthenticationPin(image_, condition & 0x0F);
        if (needed && verified_.count(*needed) != 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- keys

VirtualCard::Reply VirtualCard::ManageSecurityEnvironment(const Command& c)
{
    if (c.p1 != 0x41)
        return Sw(kWrongP1P2); // C1 A4, the channel's environment, is set in VirtualCardChannel.cpp
    if (c.p2 != 0xA4 && c.p2 != 0xB6 && c.p2 != 0xB8)
        return Sw(kWrongP1P2);
    auto list = ParseTlvs(c.data);
    if (!list)
        return Sw(kWrongData);
    auto algorithm = FindTlv(*list, 0x80);
    auto keyRef = FindTlv(*list, 0x84);
    if (algorithm == nullptr || keyRef == nullptr || keyRef->value.size() != 1)
        return Sw(kWrongData);
    auto key = image_.privateKeys.find(keyRef->value[0]);
    if (key == image_.privateKeys.end())
        return Sw(kReferenceNotFound);
    const Bytes& a = algorithm->value;
    auto is = [&a](std::initializer_list<std::uint8_t> v) { return a == Bytes(v); };
    bool rsaAlgorithm = is({0x02}) || is({0x1A});
    bool ecAlgorithm = (c.p2 == 0xB6 && (is({0xFF, 0x14, 0x08, 0x00}) || is({0xFF, 0x15, 0x08, 0x00})))
        || (c.p2 == 0xA4 && (is({0xFF, 0x24, 0x08, 0x00}) || is({0xFF, 0x25, 0x08, 0x00})))
        || (c.p2 == 0xB8 && is({0xFF, 0x30, 0x04, 0x00}));
    if (rsaAlgorithm && ((c.p2 == 0xB8) != is({0x1A})))
        rsaAlgorithm = false;
    if (!rsaAlgorithm && !ecAlgorithm)
        return Sw(kWrongData);
    const auto& handle = key->second.key;
    if (handle && ((rsaAlgorithm && !IsRsa(handle)) || (ecAlgorithm && !IsEc(handle))))
        return Sw(kWrongData);
    environment_ = SecurityEnvironment{c.p2, a, keyRef->value[0]};
    return Sw(kOk);
}

const CardPrivateKey* VirtualCard::KeyForOperation(std::uint8_t crt, Reply& error)
{
    if (!environment_ || environment_->crt != crt) {
        error = Sw(kConditionsNotSatisfied);
        return nullptr;
    }
    auto it = image_.privateKeys.find(environment_->keyRef);
    if (it == image_.privateKeys.end() || !it->second.key) {
        error = Sw(kReferenceNotFound);
        return nullptr;
    }
    auto guard = image_.GuardOf(it->second.ref);
    if (!guard || verified_.count(*guard) == 0) {
        error = Sw(kSecurityNotSatisfied);
        return nullptr;
    }
    return &it->second;
}

VirtualCard::Reply VirtualCard::Sign(const CardPrivateKey& key, const Bytes& input)
{
    if (input.empty())
        return Sw(kWrongLength);
    auto signature = IsRsa(key.key) ? RsaSignRaw(key.key, input) : EcdsaSignHash(key.key, input);
    if (!signature)
        return Sw(IsRsa(key.key) ? kWrongLength : kWrongData);
    return Reply{*signature, kOk};
}

VirtualCard::Reply VirtualCard::Decipher(const CardPrivateKey& key, const Bytes& input)
{
    if (IsRsa(key.key)) {
        // The padding-indicator byte 81 comes before the cryptogram.
        if (input.empty() || input[0] != 0x81)
            return Sw(kWrongData);
        Bytes cryptogram(input.begin() + 1, input.end());
        if (cryptogram.size() != KeySizeBytes(key.key))
            return Sw(kWrongLength);
        auto plain = RsaDecrypt(key.key, cryptogram);
        if (!plain)
            return Sw(kWrongData);
        return Reply{*plain, kOk};
    }
    Bytes point = input;
    std::size_t pointLength = 2 * static_cast<std::size_t>(KeySizeBytes(key.key)) + 1;
    // Accept the point also inside an OCTET STRING, as some hosts pass it.
    if (point.size() == pointLength + 2 && point[0] == 0x04 && point[1] == pointLength)
        point.erase(point.begin(), point.begin() + 2);
    auto secret = EcdhDerive(key.key, point);
    if (!secret)
        return Sw(kWrongData);
    return Reply{*secret, kOk};
}

VirtualCard::Reply VirtualCard::InternalAuthenticate(const Command& c)
{
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    Reply error;
    auto key = KeyForOperation(0xA4, error);
    if (key == nullptr)
        return error;
    return Sign(*key, c.data);
}

VirtualCard::Reply VirtualCard::PerformSecurityOperation(const Command& c)
{
    Reply error;
    if (c.p1 == 0x9E && c.p2 == 0x9A) {
        auto key = KeyForOperation(0xB6, error);
        return key == nullptr ? error : Sign(*key, c.data);
    }
    if (c.p1 == 0x80 && c.p2 == 0x86) {
        auto key = KeyForOperation(0xB8, error);
        return key == nullptr ? error : Decipher(*key, c.data);
    }
    return Sw(kWrongP1P2);
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
