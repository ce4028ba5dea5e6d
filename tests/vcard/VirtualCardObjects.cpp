// Security data objects: GET DATA of PINs, keys and the rest, and PUT DATA
// through the staging SecurityObjectWriter.
#include "tests/vcard/VirtualCard.h"

#include "tests/vcard/AppletCodes.h"
#include "tests/vcard/CardCrypto.h"
#include "tests/vcard/SecurityObjectWriter.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

namespace {

// The two fixed object classes. The private and public key classes come from the image instead.
constexpr std::uint16_t kPinClass = 0xBF81;
constexpr std::uint16_t kDeviceKeyClass = 0xBF8A;

// A tag's class is all but its low byte, which is the reference: 0xBF8101 gives class 0xBF81 and
// reference 0x01.
std::uint16_t ClassOf(std::uint32_t tag) { return static_cast<std::uint16_t>(tag >> 8); }
std::uint8_t RefOf(std::uint32_t tag) { return static_cast<std::uint8_t>(tag); }

// A device key's A2 template as GET DATA shows it: the MAC key (90) and the
// encryption key (91) never leave the card.
Bytes WithoutKeyValues(const Bytes& keys)
{
    Bytes shown;
    // A template that does not parse yields an empty result, not an error.
    if (auto children = ParseTlvs(keys))
        for (const auto& t : *children)
            if (t.tag != 0x90 && t.tag != 0x91)
                AppendTlv(shown, t.tag, t.value);
    return shown;
}

} // namespace

VirtualCard::Reply VirtualCard::GetData(const Command& c)
{
    // Only P1 3F and P2 FF are accepted, as in PutData.
    if (c.p1 != 0x3F || c.p2 != 0xFF)
        return Sw(kWrongP1P2);
    // Header list: 4D L 70 L <object tag> L <template tag> [ L <child tag> ].
    // Some hosts declare lengths that do not match what follows, so the
    // lengths are skipped, never trusted.
    const Bytes& d = c.data;
    std::size_t pos = 0;
    // The lambda advances pos past one length field and reports whether one could be read.
    auto skipLength = [&]() { return ReadLength(d, pos).has_value(); };
    // The checks run left to right, so the size and pos guards come before each byte read.
    if (d.size() < 2 || d[pos++] != 0x4D || !skipLength() || pos >= d.size() || d[pos++] != 0x70 || !skipLength())
        return Sw(kWrongData);
    auto objectTag = ReadTag(d, pos);
    if (!objectTag || !skipLength())
        return Sw(kWrongData);
    auto templateTag = ReadTag(d, pos);
    if (!templateTag)
        return Sw(kWrongData);
    std::optional<std::uint32_t> childTag;
    // Only an A3 template carries a child tag, which must follow its own skipped length.
    if (*templateTag == 0xA3) {
        if (!skipLength() || !(childTag = ReadTag(d, pos)))
            return Sw(kWrongData);
    }

    std::uint16_t cls = ClassOf(*objectTag);
    std::uint8_t ref = RefOf(*objectTag);
    std::optional<Bytes> content;
    if (cls == kPinClass) {
        auto it = image_.pins.find(ref);
        if (it == image_.pins.end())
            return Sw(kReferenceNotFound);
        const auto& pin = it->second;
        Bytes v;
        // A0 holds the try and usage counters, the access rules, and the three proprietary bytes
        // under tags 1 to 3 inside A5.
        if (*templateTag == 0xA0) {
            AppendTlv(v, 0x9A, {pin.maxTries});
            AppendTlv(v, 0x9B, {pin.remainingTries});
            AppendTlv(v, 0x9C, U16(pin.maxUsage));
            AppendTlv(v, 0x9D, U16(pin.remainingUsage));
            auto rule = AccessRuleTemplate(pin.accessRules);
            v.insert(v.end(), rule.begin(), rule.end());
            Bytes prop;
            for (std::uint32_t i = 0; i < 3; ++i)
                AppendTlv(prop, i + 1, {pin.proprietary[i]});
            AppendTlv(v, 0xA5, prop);
            content = v;
        } else if (*templateTag == 0x7F41) {
            AppendTlv(v, 0x80, {pin.maxLength});
            AppendTlv(v, 0x81, {pin.minLength});
            content = v; // the value itself is never readable
        }
    } else if (cls == image_.PrivateKeyClass()) {
        auto it = image_.privateKeys.find(ref);
        if (it == image_.privateKeys.end())
            return Sw(kReferenceNotFound);
        const auto& key = it->second;
        Bytes v;
        if (*templateTag == 0xA0) {
            AppendTlv(v, 0x9E, {key.nonRepudiation});
            auto rule = AccessRuleTemplate(key.accessRules);
            v.insert(v.end(), rule.begin(), rule.end());
            AppendTlv(v, 0x80, U16(key.keySize));
            content = v;
        } else if (*templateTag == 0x7F48 && key.contentFlag) {
            AppendTlv(v, 0x80, {*key.contentFlag}); // private components never leave the card
            content = v;
        }
    } else if (cls == image_.PublicKeyClass()) {
        auto it = image_.publicKeys.find(ref);
        if (it == image_.publicKeys.end())
            return Sw(kReferenceNotFound);
        const auto& key = it->second;
        Bytes v;
        if (*templateTag == 0xA0) {
            AppendTlv(v, 0x80, U16(key.keySize));
            auto rule = AccessRuleTemplate(key.accessRules);
            v.insert(v.end(), rule.begin(), rule.end());
            content = v;
        } else if (*templateTag == 0x7F49) {
            // RSA parts come first, then EC parts. A key that is neither falls back to the stored
            // modulus and exponent when they are non-empty. The optional flag and holder fields
            // follow in every case.
            if (auto rsa = RsaParts(key.key)) {
                AppendTlv(v, 0x81, rsa->modulus);
                AppendTlv(v, 0x82, rsa->exponent);
            } else if (auto ec = EcParts(key.key)) {
                AppendTlv(v, 0x81, ec->prime);
                AppendTlv(v, 0x82, ec->a);
                AppendTlv(v, 0x83, ec->b);
                AppendTlv(v, 0x84, ec->basePoint);
                AppendTlv(v, 0x85, ec->order);
                AppendTlv(v, 0x86, ec->publicPoint);
                AppendTlv(v, 0x87, ec->cofactor);
            } else {
                if (!key.modulus.empty())
                    AppendTlv(v, 0x81, key.modulus);
                if (!key.exponent.empty())
                    AppendTlv(v, 0x82, key.exponent);
            }
            if (key.contentFlag)
                AppendTlv(v, 0x80, {*key.contentFlag});
            if (key.holderReference)
                AppendTlv(v, 0x5F20, *key.holderReference);
            if (key.holderAuthorization)
                AppendTlv(v, 0x5F4C, *key.holderAuthorization);
            content = v;
        }
    } else {
        // Other objects are looked up by their full tag, not by class and reference.
        auto it = image_.sdos.find(*objectTag);
        if (it == image_.sdos.end())
            return Sw(kReferenceNotFound);
        auto t = FindTlv(it->second.templates, *templateTag);
        if (t != nullptr) {
            // With a child tag, only that child is returned, re-encoded. A missing child, or
            // children that do not parse, gives reference-not-found.
            if (childTag) {
                auto children = ParseTlvs(t->value);
                auto child = children ? FindTlv(*children, *childTag) : nullptr;
                if (child != nullptr)
                    content = EncodeTlv(child->tag, child->value);
            } else if (cls == kDeviceKeyClass && *templateTag == 0xA2) {
                content = WithoutKeyValues(t->value);
            } else {
                content = t->value;
            }
        }
    }
    if (!content)
        return Sw(kReferenceNotFound);
    // The reply nests the content inside the template tag, the object tag and 70, mirroring the
    // header list it was asked with.
    return Reply{EncodeTlv(0x70, EncodeTlv(*objectTag, EncodeTlv(*templateTag, *content))), kOk};
}

VirtualCard::Reply VirtualCard::PutData(const Command& c)
{
    if (c.p1 != 0x3F || c.p2 != 0xFF)
        return Sw(kWrongP1P2);
    // The data must be one 70 template holding at least one object.
    auto objects = SoleTemplate(c.data, 0x70);
    if (!objects || objects->empty())
        return Sw(kWrongData);
    // All objects of the command or none: the writer stages them.
    SecurityObjectWriter writer(image_);
    for (const auto& object : *objects) {
        auto templates = ParseTlvs(object.value);
        if (!templates)
            return Sw(kWrongData);
        const std::uint16_t sw = writer.Put(object.tag, *templates);
        if (sw != kOk)
            return Sw(sw);
    }
    writer.CommitTo(image_);
    // A PIN whose value changed loses its verified state and must be verified again.
    for (auto ref : writer.RevaluedPins())
        verified_.erase(ref);
    return Sw(kOk);
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
