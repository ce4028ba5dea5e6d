// Security data objects: GET DATA and PUT DATA of PINs, keys and the rest.
#include "tests/vcard/VirtualCard.h"

#include "tests/vcard/AppletCodes.h"
#include "tests/vcard/CardCrypto.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

namespace {

constexpr std::uint16_t kPinClass = 0xBF81;
constexpr std::uint16_t kDeviceKeyClass = 0xBF8A;

std::uint16_t ClassOf(std::uint32_t tag) { return static_cast<std::uint16_t>(tag >> 8); }
std::uint8_t RefOf(std::uint32_t tag) { return static_cast<std::uint8_t>(tag); }

std::uint8_t ByteOr(const std::vector<Tlv>& list, std::uint32_t tag, std::uint8_t fallback)
{
    auto t = FindTlv(list, tag);
    return t != nullptr && !t->value.empty() ? t->value[0] : fallback;
}

std::uint16_t WordOr(const std::vector<Tlv>& list, std::uint32_t tag, std::uint16_t fallback)
{
    auto t = FindTlv(list, tag);
    if (t == nullptr || t->value.empty())
        return fallback;
    if (t->value.size() == 1)
        return t->value[0];
    return static_cast<std::uint16_t>((t->value[0] << 8) | t->value[1]);
}

// Content templates whose children are written one by one; every other
// template is replaced as a whole.
bool MergesByChild(std::uint32_t tag)
{
    return tag == 0xA2 || tag == 0xA3 || tag == 0x7F41 || tag == 0x7F48 || tag == 0x7F49;
}

void MergeChildren(Bytes& stored, const Bytes& update)
{
    auto old = ParseTlvs(stored);
    auto add = ParseTlvs(update);
    if (!old || !add) {
        stored = update;
        return;
    }
    for (const auto& t : *add) {
        auto it = std::find_if(old->begin(), old->end(), [&](const Tlv& o) { return o.tag == t.tag; });
        if (it != old->end())
            it->value = t.value;
        else
            old->push_back(t);
    }
    stored.clear();
    for (const auto& t : *old)
        AppendTlv(stored, t.tag, t.value);
}

// A device key's A2 template as GET DATA shows it: the MAC key (90) and the
// encryption key (91) never leave the card.
Bytes WithoutKeyValues(const Bytes& keys)
{
    Bytes shown;
    if (auto children = ParseTlvs(keys))
        for (const auto& t : *children)
            if (t.tag != 0x90 && t.tag != 0x91)
                AppendTlv(shown, t.tag, t.value);
    return shown;
}

} // namespace

VirtualCard::Reply VirtualCard::GetData(const Command& c)
{
    if (c.p1 != 0x3F || c.p2 != 0xFF)
        return Sw(kWrongP1P2);
    // Header list: 4D L 70 L <object tag> L <template tag> [ L <child tag> ].
    // Some hosts declare lengths that do not match what follows, so the
    // lengths are skipped, never trusted.
    const Bytes& d = c.data;
    std::size_t pos = 0;
    auto skipLength = [&]() { return ReadLength(d, pos).has_value(); };
    if (d.size() < 2 || d[pos++] != 0x4D || !skipLength() || pos >= d.size() || d[pos++] != 0x70 || !skipLength())
        return Sw(kWrongData);
    auto objectTag = ReadTag(d, pos);
    if (!objectTag || !skipLength())
        return Sw(kWrongData);
    auto templateTag = ReadTag(d, pos);
    if (!templateTag)
        return Sw(kWrongData);
    std::optional<std::uint32_t> childTag;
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
        auto it = image_.sdos.find(*objectTag);
        if (it == image_.sdos.end())
            return Sw(kReferenceNotFound);
        auto t = FindTlv(it->second.templates, *templateTag);
        if (t != nullptr) {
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
    return Reply{EncodeTlv(0x70, EncodeTlv(*objectTag, EncodeTlv(*templateTag, *content))), kOk};
}

VirtualCard::Reply VirtualCard::PutData(const Command& c)
{
    if (c.p1 != 0x3F || c.p2 != 0xFF)
        return Sw(kWrongP1P2);
    auto objects = SoleTemplate(c.data, 0x70);
    if (!objects || objects->empty())
        return Sw(kWrongData);
    for (const auto& object : *objects) {
        auto templates = ParseTlvs(object.value);
        if (!templates || templates->empty() || object.tag <= 0xFFFF)
            return Sw(kWrongData);
        Reply r = PutObject(object.tag, *templates);
        if (r.sw != kOk)
            return r;
    }
    return Sw(kOk);
}

VirtualCard::Reply VirtualCard::PutObject(std::uint32_t tag, const std::vector<Tlv>& templates)
{
    std::uint16_t cls = ClassOf(tag);
    std::uint8_t ref = RefOf(tag);
    for (const auto& t : templates) {
        auto children = ParseTlvs(t.value);
        if (t.tag == 0xA0) { // creation: control parameters
            if (!children)
                return Sw(kWrongData);
            if (cls == kPinClass) {
                CardPin pin;
                pin.ref = ref;
                pin.maxTries = ByteOr(*children, 0x9A, 3);
                pin.remainingTries = ByteOr(*children, 0x9B, pin.maxTries);
                pin.maxUsage = WordOr(*children, 0x9C, 0xFF00);
                pin.remainingUsage = WordOr(*children, 0x9D, 0xFF00);
                pin.accessRules = AccessRuleOf(*children);
                if (auto a5 = FindTlv(*children, 0xA5)) {
                    if (auto prop = ParseTlvs(a5->value))
                        for (std::uint32_t i = 0; i < 3; ++i)
                            pin.proprietary[i] = ByteOr(*prop, i + 1, 0);
                }
                image_.pins[ref] = pin;
            } else if (cls == image_.PrivateKeyClass()) {
                CardPrivateKey key;
                key.ref = ref;
                key.nonRepudiation = ByteOr(*children, 0x9E, 0);
                key.accessRules = AccessRuleOf(*children);
                key.keySize = WordOr(*children, 0x80, 0);
                image_.privateKeys[ref] = key;
            } else if (cls == image_.PublicKeyClass()) {
                CardPublicKey key;
                key.ref = ref;
                key.keySize = WordOr(*children, 0x80, 0);
                key.accessRules = AccessRuleOf(*children);
                image_.publicKeys[ref] = key;
            } else {
                image_.sdos[tag] = CardSdo{tag, {t}};
            }
            continue;
        }
        // Content: the object must exist.
        if (cls == kPinClass) {
            auto it = image_.pins.find(ref);
            if (it == image_.pins.end())
                return Sw(kReferenceNotFound);
            if (t.tag != 0x7F41 || !children)
                return Sw(kWrongData);
            auto& pin = it->second;
            pin.maxLength = ByteOr(*children, 0x80, pin.maxLength);
            pin.minLength = ByteOr(*children, 0x81, pin.minLength);
            if (auto value = FindTlv(*children, 0x82)) {
                pin.value = value->value;
                pin.remainingTries = pin.maxTries;
            }
        } else if (cls == image_.PrivateKeyClass()) {
            auto it = image_.privateKeys.find(ref);
            if (it == image_.privateKeys.end())
                return Sw(kReferenceNotFound);
            if (t.tag != 0x7F48 || !children)
                return Sw(kWrongData);
            auto& key = it->second;
            for (const auto& [field, target] : {std::pair<std::uint32_t, Bytes*>{0x92, &key.p}, {0x93, &key.q},
                                                {0x94, &key.qInv}, {0x95, &key.dp}, {0x96, &key.dq}})
                if (auto v = FindTlv(*children, field))
                    *target = v->value;
            if (auto flag = FindTlv(*children, 0x80); flag != nullptr && !flag->value.empty())
                key.contentFlag = flag->value[0];
            if (!key.p.empty() && !key.q.empty() && !key.qInv.empty() && !key.dp.empty() && !key.dq.empty()) {
                auto built = RsaFromCrt(key.p, key.q, key.dp, key.dq, key.qInv);
                if (!built)
                    return Sw(kWrongData);
                key.key = built;
                key.p.clear(), key.q.clear(), key.qInv.clear(), key.dp.clear(), key.dq.clear();
            }
        } else if (cls == image_.PublicKeyClass()) {
            auto it = image_.publicKeys.find(ref);
            if (it == image_.publicKeys.end())
                return Sw(kReferenceNotFound);
            if (t.tag != 0x7F49 || !children)
                return Sw(kWrongData);
            auto& key = it->second;
            if (auto v = FindTlv(*children, 0x81))
                key.modulus = v->value;
            if (auto v = FindTlv(*children, 0x82))
                key.exponent = v->value;
            if (auto flag = FindTlv(*children, 0x80); flag != nullptr && !flag->value.empty())
                key.contentFlag = flag->value[0];
            if (auto v = FindTlv(*children, 0x5F20))
                key.holderReference = v->value;
            if (auto v = FindTlv(*children, 0x5F4C))
                key.holderAuthorization = v->value;
            if (!key.modulus.empty() && !key.exponent.empty()) {
                auto built = RsaPublicFrom(key.modulus, key.exponent);
                if (!built)
                    return Sw(kWrongData);
                key.key = built;
                key.modulus.clear(), key.exponent.clear();
            }
        } else {
            auto it = image_.sdos.find(tag);
            if (it == image_.sdos.end())
                return Sw(kReferenceNotFound);
            auto& list = it->second.templates;
            auto stored = std::find_if(list.begin(), list.end(), [&t](const Tlv& s) { return s.tag == t.tag; });
            if (stored == list.end())
                list.push_back(t);
            else if (MergesByChild(t.tag))
                MergeChildren(stored->value, t.value);
            else
                stored->value = t.value;
        }
    }
    return Sw(kOk);
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
