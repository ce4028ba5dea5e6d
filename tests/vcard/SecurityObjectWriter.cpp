/*
 * Validates and applies writes of security objects to working copies of a card image's PIN,
 * private-key, public-key and SDO tables. The constructor copies those tables, each Put checks one
 * three-byte tag and its templates against them, and CommitTo moves the copies back into an image,
 * so Put calls must come before CommitTo. The high two bytes of a tag choose the object's kind,
 * and the low byte is the reference in the PIN and key tables. An A0 template creates the object
 * and any other template writes into an existing one. Templates run in order and stop at the first
 * refusal, which leaves earlier templates of the same call applied to the copies.
 */
#include "tests/vcard/SecurityObjectWriter.h"

#include "tests/vcard/AppletCodes.h"
#include "tests/vcard/CardCrypto.h"

#include <algorithm>
#include <initializer_list>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

namespace {

// Each class is the top two bytes of a three-byte tag. The private and public key classes come
// from the image instead.
constexpr std::uint16_t kPinClass = 0xBF81;
constexpr std::uint16_t kDeviceKeyClass = 0xBF8A;
constexpr std::uint16_t kDiffieHellmanClass = 0xBFA1;
constexpr std::uint16_t kEnvironmentClass = 0xBFFB;
// Largest key the applet holds, in bytes (RSA-4096).
constexpr std::uint16_t kLargestKey = 512;
constexpr std::uint8_t kMostTries = 15; // what 63Cx can count

// Also true for an empty list.
bool OnlyTags(const std::vector<Tlv>& list, std::initializer_list<std::uint32_t> allowed)
{
    return std::all_of(list.begin(), list.end(), [&allowed](const Tlv& t) {
        return std::find(allowed.begin(), allowed.end(), t.tag) != allowed.end();
    });
}

// An element that, when present, has exactly `size` bytes.
bool SizedIfPresent(const std::vector<Tlv>& list, std::uint32_t tag, std::size_t size)
{
    const Tlv* t = FindTlv(list, tag);
    return t == nullptr || t->value.size() == size;
}

// Big-endian value of the first two bytes; callers have already checked the length. Example: 00 10
// is 16.
std::uint16_t Word(const Tlv& t) { return static_cast<std::uint16_t>((t.value[0] << 8) | t.value[1]); }

// A1 { 8C access rule }: every object is created with its access rule.
bool HasAccessRule(const std::vector<Tlv>& control)
{
    // The A1 template has to hold exactly one element, an 8C.
    const Tlv* a1 = FindTlv(control, 0xA1);
    if (a1 == nullptr)
        return false;
    auto inner = ParseTlvs(a1->value);
    return inner && inner->size() == 1 && (*inner)[0].tag == 0x8C;
}

// 80 with a two-byte key length between 1 and the largest key; 0 when wrong.
std::uint16_t KeyLength(const std::vector<Tlv>& control)
{
    const Tlv* size = FindTlv(control, 0x80);
    if (size == nullptr || size->value.size() != 2)
        return 0;
    // Example: 02 00 (512) is accepted and 02 01 gives 0. A length of 0 also gives 0, which
    // callers treat as wrong.
    const std::uint16_t n = Word(*size);
    return n <= kLargestKey ? n : 0;
}

// The first byte of the element, or fallback when the element is missing or empty.
std::uint8_t ByteOr(const std::vector<Tlv>& list, std::uint32_t tag, std::uint8_t fallback)
{
    const Tlv* t = FindTlv(list, tag);
    return t != nullptr && !t->value.empty() ? t->value[0] : fallback;
}

// Writes the children of `update` into the stored template one by one.
void MergeChildren(Bytes& stored, const std::vector<Tlv>& update)
{
    // Stored bytes that fail to parse count as empty and are dropped when the template is
    // re-encoded.
    std::vector<Tlv> merged = ParseTlvs(stored).value_or(std::vector<Tlv>{});
    for (const auto& t : update) {
        // An existing tag keeps its place and takes the new value; a new tag goes at the end.
        auto it = std::find_if(merged.begin(), merged.end(), [&t](const Tlv& o) { return o.tag == t.tag; });
        if (it != merged.end())
            it->value = t.value;
        else
            merged.push_back(t);
    }
    stored.clear();
    for (const auto& t : merged)
        AppendTlv(stored, t.tag, t.value);
}

// The pointer points into sdo.templates; a push_back on that vector can leave it dangling.
Tlv* StoredTemplate(CardSdo& sdo, std::uint32_t tag)
{
    for (auto& t : sdo.templates)
        if (t.tag == tag)
            return &t;
    return nullptr;
}

} // namespace

SecurityObjectWriter::SecurityObjectWriter(const CardImage& image)
    : privateClass_(image.PrivateKeyClass()),
      publicClass_(image.PublicKeyClass()),
      pins_(image.pins),
      privateKeys_(image.privateKeys),
      publicKeys_(image.publicKeys),
      sdos_(image.sdos)
{
}

// Moves the working tables out, so the writer's own tables are left moved-from.
void SecurityObjectWriter::CommitTo(CardImage& image)
{
    image.pins = std::move(pins_);
    image.privateKeys = std::move(privateKeys_);
    image.publicKeys = std::move(publicKeys_);
    image.sdos = std::move(sdos_);
}

// Compared in order and the first match wins, so a key class equal to a fixed class is read as
// that fixed class.
bool SecurityObjectWriter::KindOf(std::uint16_t cls, Kind& kind) const
{
    if (cls == kPinClass)
        kind = Kind::Pin;
    else if (cls == privateClass_)
        kind = Kind::PrivateKey;
    else if (cls == publicClass_)
        kind = Kind::PublicKey;
    else if (cls == kDeviceKeyClass)
        kind = Kind::DeviceKey;
    else if (cls == kDiffieHellmanClass)
        kind = Kind::DiffieHellman;
    else if (cls == kEnvironmentClass)
        kind = Kind::Environment;
    else
        return false;
    return true;
}

bool SecurityObjectWriter::Exists(Kind kind, std::uint32_t tag) const
{
    // The PIN and key tables are keyed by the low byte of the tag; the others are keyed by the
    // full tag.
    const auto ref = static_cast<std::uint8_t>(tag);
    switch (kind) {
    case Kind::Pin: return pins_.count(ref) != 0;
    case Kind::PrivateKey: return privateKeys_.count(ref) != 0;
    case Kind::PublicKey: return publicKeys_.count(ref) != 0;
    default: return sdos_.count(tag) != 0;
    }
}

std::uint16_t SecurityObjectWriter::Put(std::uint32_t tag, const std::vector<Tlv>& templates)
{
    Kind kind{};
    // The tag must lie in 0x10000 to 0xFFFFFF with a non-zero reference and a known class.
    // Example: BF8A0C is a device key with reference 0C.
    if (tag <= 0xFFFF || tag > 0xFFFFFF || (tag & 0xFF) == 0 || !KindOf(static_cast<std::uint16_t>(tag >> 8), kind)
        || templates.empty())
        return kWrongData;
    for (const auto& t : templates) {
        std::uint16_t sw = kOk;
        // A0 creates and needs an unused tag. Any other template needs the object to exist, which
        // an earlier A0 in the same list can supply.
        if (t.tag == 0xA0) {
            auto control = ParseTlvs(t.value);
            if (!control)
                return kWrongData;
            if (Exists(kind, tag))
                return kFileExists;
            sw = Create(kind, tag, *control);
        } else {
            if (!Exists(kind, tag))
                return kReferenceNotFound;
            sw = Write(kind, tag, t);
        }
        if (sw != kOk)
            return sw;
    }
    return kOk;
}

std::uint16_t SecurityObjectWriter::Create(Kind kind, std::uint32_t tag, const std::vector<Tlv>& control)
{
    const auto ref = static_cast<std::uint8_t>(tag);
    if (!HasAccessRule(control))
        return kWrongData;
    switch (kind) {
    case Kind::Pin: {
        const Tlv* tries = FindTlv(control, 0x9A);
        // The PIN control allows only these tags: 9A with 1 to 15 tries, 9B as one byte, 9C and 9D
        // as two bytes each.
        if (!OnlyTags(control, {0x9A, 0x9B, 0x9C, 0x9D, 0xA1, 0xA5}) || tries == nullptr || tries->value.size() != 1
            || tries->value[0] == 0 || tries->value[0] > kMostTries || !SizedIfPresent(control, 0x9B, 1)
            || !SizedIfPresent(control, 0x9C, 2) || !SizedIfPresent(control, 0x9D, 2))
            return kWrongData;
        CardPin pin;
        pin.ref = ref;
        pin.maxTries = tries->value[0];
        // Remaining tries default to the maximum and may not exceed it.
        pin.remainingTries = ByteOr(control, 0x9B, pin.maxTries);
        if (pin.remainingTries > pin.maxTries)
            return kWrongData;
        if (const Tlv* usage = FindTlv(control, 0x9C))
            pin.maxUsage = Word(*usage);
        if (const Tlv* usage = FindTlv(control, 0x9D))
            pin.remainingUsage = Word(*usage);
        pin.accessRules = AccessRuleOf(control);
        // An optional A5 may hold 01, 02 and 03, each one byte, stored as proprietary[0..2]; any
        // missing one becomes 0.
        if (const Tlv* a5 = FindTlv(control, 0xA5)) {
            auto creation = ParseTlvs(a5->value);
            if (!creation || !OnlyTags(*creation, {0x01, 0x02, 0x03}) || !SizedIfPresent(*creation, 0x01, 1)
                || !SizedIfPresent(*creation, 0x02, 1) || !SizedIfPresent(*creation, 0x03, 1))
                return kWrongData;
            for (std::uint32_t i = 0; i < 3; ++i)
                pin.proprietary[i] = ByteOr(*creation, i + 1, 0);
        }
        // PINs and keys go to their own tables and return here, so only the other kinds reach the
        // generic SDO store below.
        pins_[ref] = pin;
        return kOk;
    }
    case Kind::PrivateKey: {
        // 9E, the non-repudiation flag, is one byte. 80 must give a key length from 1 to 512.
        if (!OnlyTags(control, {0x9E, 0xA1, 0x80}) || !SizedIfPresent(control, 0x9E, 1) || KeyLength(control) == 0)
            return kWrongData;
        CardPrivateKey key;
        key.ref = ref;
        key.nonRepudiation = ByteOr(control, 0x9E, 0);
        key.accessRules = AccessRuleOf(control);
        key.keySize = KeyLength(control);
        privateKeys_[ref] = key;
        return kOk;
    }
    case Kind::PublicKey: {
        if (!OnlyTags(control, {0x80, 0xA1}) || KeyLength(control) == 0)
            return kWrongData;
        // A reference not yet used (Put checked it): the key is made in its
        // place in the table rather than copied there.
        CardPublicKey& key = publicKeys_[ref];
        key.ref = ref;
        key.keySize = KeyLength(control);
        key.accessRules = AccessRuleOf(control);
        return kOk;
    }
    case Kind::DeviceKey: {
        const std::uint16_t length = KeyLength(control);
        // A device key's length must be 16, 24 or 32 bytes; 9A and 9B are one byte each when
        // present.
        if (!OnlyTags(control, {0x9A, 0x9B, 0xA1, 0x80}) || !SizedIfPresent(control, 0x9A, 1)
            || !SizedIfPresent(control, 0x9B, 1) || (length != 16 && length != 24 && length != 32))
            return kWrongData;
        break;
    }
    case Kind::DiffieHellman:
        // For this kind an 80, when present, only needs to be two bytes; its value is not
        // range-checked.
        if (!OnlyTags(control, {0x80, 0xA1}) || !SizedIfPresent(control, 0x80, 2))
            return kWrongData;
        break;
    case Kind::Environment: {
        if (!OnlyTags(control, {0xA1, 0xA5}))
            return kWrongData;
        // An A5 here must hold only an 01 with a non-empty value.
        if (const Tlv* a5 = FindTlv(control, 0xA5)) {
            auto creation = ParseTlvs(a5->value);
            const Tlv* bytes = creation ? FindTlv(*creation, 0x01) : nullptr;
            if (bytes == nullptr || creation->size() != 1 || bytes->value.empty())
                return kWrongData;
        }
        break;
    }
    }
    // The control elements are re-encoded in order and kept as the object's single A0 template.
    Bytes value;
    for (const auto& t : control)
        AppendTlv(value, t.tag, t.value);
    sdos_[tag] = CardSdo{tag, {{0xA0, value}}};
    return kOk;
}

std::uint16_t SecurityObjectWriter::Write(Kind kind, std::uint32_t tag, const Tlv& content)
{
    const auto ref = static_cast<std::uint8_t>(tag);
    // Indexed by the Kind's value, so this array's order has to follow the enumeration's.
    const std::uint32_t expected[] = {0x7F41, 0x7F48, 0x7F49, 0xA2, 0xA3, 0x7B};
    if (content.tag != expected[static_cast<int>(kind)])
        return kWrongData;
    auto parts = ParseTlvs(content.value);
    if (!parts)
        return kWrongData;
    switch (kind) {
    // at() cannot throw here because Put checked Exists first.
    case Kind::Pin: return WritePin(pins_.at(ref), *parts);
    case Kind::PrivateKey: return WritePrivateKey(privateKeys_.at(ref), *parts);
    case Kind::PublicKey: return WritePublicKey(publicKeys_.at(ref), *parts);
    case Kind::DeviceKey: return WriteDeviceKey(sdos_.at(tag), content);
    case Kind::DiffieHellman: {
        // Only 97, 98 and 99 are accepted; they are merged into any stored A3, so the parts may
        // arrive in separate commands.
        if (parts->empty() || !OnlyTags(*parts, {0x97, 0x98, 0x99}))
            return kWrongData;
        auto& sdo = sdos_.at(tag);
        if (Tlv* stored = StoredTemplate(sdo, 0xA3))
            MergeChildren(stored->value, *parts);
        else
            sdo.templates.push_back(content);
        return kOk;
    }
    case Kind::Environment: {
        // Control reference templates, kept as written once they parse.
        auto& sdo = sdos_.at(tag);
        // A 7B template replaces the stored one whole; beyond parsing, its content is not checked.
        if (Tlv* stored = StoredTemplate(sdo, 0x7B))
            stored->value = content.value;
        else
            sdo.templates.push_back(content);
        return kOk;
    }
    }
    return kWrongData;
}

std::uint16_t SecurityObjectWriter::WritePin(CardPin& pin, const std::vector<Tlv>& parts)
{
    if (parts.empty() || !OnlyTags(parts, {0x80, 0x81, 0x82}) || !SizedIfPresent(parts, 0x80, 1)
        || !SizedIfPresent(parts, 0x81, 1))
        return kWrongData;
    // Missing lengths keep the PIN's current ones. A maximum of 0 means no upper bound.
    const std::uint8_t maxLength = ByteOr(parts, 0x80, pin.maxLength);
    const std::uint8_t minLength = ByteOr(parts, 0x81, pin.minLength);
    if (maxLength != 0 && minLength > maxLength)
        return kWrongData;
    const Tlv* value = FindTlv(parts, 0x82);
    if (value != nullptr) {
        const std::size_t n = value->value.size();
        // Checked against the new lengths. Example: with a minimum of 6 and a maximum of 8, a
        // 5-byte value is refused and nothing changes.
        if (n == 0 || n < minLength || (maxLength != 0 && n > maxLength))
            return kWrongData;
        pin.value = value->value;
        // A new value restores every try and records the reference in revalued_.
        pin.remainingTries = pin.maxTries;
        revalued_.insert(pin.ref);
    }
    // The lengths are stored only after the value passes, so a refused write leaves the PIN as it
    // was.
    pin.maxLength = maxLength;
    pin.minLength = minLength;
    return kOk;
}

std::uint16_t SecurityObjectWriter::WritePrivateKey(CardPrivateKey& key, const std::vector<Tlv>& parts)
{
    if (parts.empty() || !OnlyTags(parts, {0x92, 0x93, 0x94, 0x95, 0x96, 0x80}) || !SizedIfPresent(parts, 0x80, 1))
        return kWrongData;
    // Each CRT component takes at most half the modulus; shorter ones lack
    // only their leading zeros.
    const std::size_t half = key.keySize / 2;
    const std::pair<std::uint32_t, Bytes*> components[] = {
        {0x92, &key.p}, {0x93, &key.q}, {0x94, &key.qInv}, {0x95, &key.dp}, {0x96, &key.dq}};
    for (const auto& [tag, target] : components) {
        if (const Tlv* v = FindTlv(parts, tag)) {
            if (v->value.empty() || v->value.size() > half)
                return kWrongData;
            *target = v->value;
        }
    }
    if (const Tlv* flag = FindTlv(parts, 0x80))
        key.contentFlag = flag->value[0];
    // The components build up across commands; the key is built only once all five are present.
    if (key.p.empty() || key.q.empty() || key.qInv.empty() || key.dp.empty() || key.dq.empty())
        return kOk; // the rest comes in a later command
    auto built = RsaFromCrt(key.p, key.q, key.dp, key.dq, key.qInv);
    // The built key's size has to equal the size declared at creation.
    if (!built || KeySizeBytes(built) != key.keySize)
        return kWrongData;
    key.key = built;
    // Once the key is built, the raw components are cleared.
    for (const auto& component : components)
        component.second->clear();
    return kOk;
}

std::uint16_t SecurityObjectWriter::WritePublicKey(CardPublicKey& key, const std::vector<Tlv>& parts)
{
    if (parts.empty() || !OnlyTags(parts, {0x81, 0x82, 0x80, 0x5F20, 0x5F4C}) || !SizedIfPresent(parts, 0x80, 1))
        return kWrongData;
    const Tlv* modulus = FindTlv(parts, 0x81);
    const Tlv* exponent = FindTlv(parts, 0x82);
    // The modulus must be exactly the declared key size; the exponent must not be empty.
    if ((modulus != nullptr && modulus->value.size() != key.keySize) || (exponent != nullptr && exponent->value.empty()))
        return kWrongData;
    if (modulus != nullptr)
        key.modulus = modulus->value;
    if (exponent != nullptr)
        key.exponent = exponent->value;
    if (const Tlv* flag = FindTlv(parts, 0x80))
        key.contentFlag = flag->value[0];
    if (const Tlv* v = FindTlv(parts, 0x5F20))
        key.holderReference = v->value;
    if (const Tlv* v = FindTlv(parts, 0x5F4C))
        key.holderAuthorization = v->value;
    // The key is built once both the modulus and the exponent are present, in any order across
    // commands, and the raw parts are then cleared.
    if (key.modulus.empty() || key.exponent.empty())
        return kOk;
    auto built = RsaPublicFrom(key.modulus, key.exponent);
    if (!built)
        return kWrongData;
    key.key = built;
    key.modulus.clear();
    key.exponent.clear();
    return kOk;
}

std::uint16_t SecurityObjectWriter::WriteDeviceKey(CardSdo& sdo, const Tlv& content)
{
    auto parts = ParseTlvs(content.value);
    const Tlv* control = StoredTemplate(sdo, 0xA0);
    auto controlParts = control != nullptr ? ParseTlvs(control->value) : std::nullopt;
    // The key length comes from the 80 in the stored A0 template. Example: 00 10 requires a 90 and
    // a 91 of 16 bytes each.
    const std::uint16_t length = controlParts ? KeyLength(*controlParts) : 0;
    if (!parts || parts->empty() || !OnlyTags(*parts, {0x90, 0x91, 0x80}) || !SizedIfPresent(*parts, 0x90, length)
        || !SizedIfPresent(*parts, 0x91, length) || !SizedIfPresent(*parts, 0x80, 1))
        return kWrongData;
    // Merged into any stored A2, so 90 and 91 may come in separate commands.
    if (Tlv* stored = StoredTemplate(sdo, 0xA2))
        MergeChildren(stored->value, *parts);
    else
        sdo.templates.push_back(content);
    return kOk;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
