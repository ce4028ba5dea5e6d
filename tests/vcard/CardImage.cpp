/*
 * Reads, writes and edits card images kept as JSON text. ParseCardImage turns the JSON into a
 * CardImage (a folder tree under mf, PINs, private and public keys, SDOs, channel keys, key guards
 * and an optional chip state), and SerializeCardImage writes the same fields back, so any field
 * added to one must be added to the other. Hex text is the common encoding: BytesOfHex and HexOf
 * convert in both directions, and a file path is a run of four-digit file identifiers resolved
 * from mf. Keys travel as PEM. Channel keys live in channelKeys for generation 2 and in an SDO for
 * earlier generations, and ChannelKeysOf and SetChannelKeys hide that split.
 */
#include "tests/vcard/CardImage.h"

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using nlohmann::json;

std::string HexOf(const Bytes& data)
{
    // Upper-case digits, high nibble first, so byte 0x3B becomes "3B"; an empty input gives an
    // empty string.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

namespace {

// Returns -1 for any non-hex character so that BytesOfHex can report the whole offending text.
int Nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::vector<std::uint16_t> SplitPath(const std::string& path)
{
    // Each file identifier takes two bytes, so "3F005015" splits into 0x3F00 and then 0x5015. An
    // empty path gives no identifiers, which means mf itself. "3F0011" holds three bytes and is
    // refused.
    auto raw = BytesOfHex(path);
    if (raw.size() % 2 != 0)
        throw std::invalid_argument("file path must hold whole file identifiers: " + path);
    std::vector<std::uint16_t> fids;
    for (std::size_t i = 0; i < raw.size(); i += 2)
        fids.push_back(static_cast<std::uint16_t>((raw[i] << 8) | raw[i + 1]));
    return fids;
}

// Gives the first child with a matching identifier; AddFile refuses duplicates within a folder, so
// at most one can match.
const CardFile* Child(const CardFile& folder, std::uint16_t fid)
{
    for (const auto& c : folder.children)
        if (c.fid == fid)
            return &c;
    return nullptr;
}

// The field must be present (at() throws a json exception otherwise) and must hold exactly one
// byte: "81" gives 0x81, while "0081" is refused.
std::uint8_t RefOf(const json& j, const char* field)
{
    auto raw = BytesOfHex(j.at(field).get<std::string>());
    if (raw.size() != 1)
        throw std::runtime_error(std::string("reference must be one byte: ") + field);
    return raw[0];
}

// A missing field reads as empty bytes, which the callers treat as not set.
Bytes HexField(const json& j, const char* field)
{
    auto it = j.find(field);
    if (it == j.end())
        return {};
    return BytesOfHex(it->get<std::string>());
}

// The fallback applies only when the field is absent; a present field of the wrong type throws a
// json exception, which ParseCardImage rewraps.
template <typename T>
T NumField(const json& j, const char* field, T fallback)
{
    auto it = j.find(field);
    return it == j.end() ? fallback : it->get<T>();
}

// Walks depth-first and writes each folder's row before its children's rows, so ParseCardImage's
// AddFile always finds the parent folder already created. Paths accumulate: a folder 0x3F00 under
// mf gives "3F00", and its child 0x5015 gives "3F005015". mf itself gets no row.
void EmitFiles(const CardFile& folder, const std::string& prefix, json& out)
{
    for (const auto& f : folder.children) {
        std::string path = prefix + HexOf({static_cast<std::uint8_t>(f.fid >> 8), static_cast<std::uint8_t>(f.fid)});
        json j;
        j["path"] = path;
        j["type"] = f.IsFolder() ? "DF" : "EF";
        // Default descriptors are left out; ParseCardImage restores them from the type.
        if (f.descriptor != kTransparentEf && f.descriptor != kDedicatedFile)
            j["descriptor"] = f.descriptor;
        // An SFI of 0 is omitted, and ParseCardImage's default of 0 restores it.
        if (f.sfi != 0)
            j["sfi"] = f.sfi;
        j["accessRules"] = HexOf(f.accessRules);
        if (!f.IsFolder()) {
            j["size"] = f.body.size();
            // Trailing zeros are the file's blank fill; the size restores them.
            auto end = f.body.size();
            // For example, a body of 00 12 00 00 is written as content "0012" with size 4. A body
            // of all zeros gives empty content.
            while (end > 0 && f.body[end - 1] == 0)
                --end;
            j["content"] = HexOf(Bytes(f.body.begin(), f.body.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        out.push_back(j);
        if (f.IsFolder())
            EmitFiles(f, path, out);
    }
}

// One reference byte as two hex digits, the inverse of RefOf.
std::string RefText(std::uint8_t ref) { return HexOf({ref}); }

// The RSA components a private key holds until all five make the key, under
// the tags PUT DATA writes them with.
template <typename Key>
std::vector<std::pair<const char*, decltype(&std::declval<Key&>().p)>> PrivateParts(Key& key)
{
    // Gives pointers into the given key. ParseCardImage fills each part from the "pending" object
    // by these tags, and SerializeCardImage writes the non-empty ones under the same tags.
    return {{"92", &key.p}, {"93", &key.q}, {"94", &key.qInv}, {"95", &key.dp}, {"96", &key.dq}};
}

} // namespace

// Spaces and colons are skipped anywhere, even between the two digits of one byte, so "3B:F9" and
// "3 BF9" both give 3B F9. Both letter cases are accepted.
Bytes BytesOfHex(const std::string& hex)
{
    Bytes out;
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == ':')
            continue;
        int n = Nibble(c);
        if (n < 0)
            throw std::invalid_argument("not a hexadecimal digit in: " + hex);
        // high holds the first digit of a byte still waiting for its second digit, and -1 when
        // none is pending.
        if (high < 0) {
            high = n;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | n));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hexadecimal digits: " + hex);
    return out;
}

// Writes the private form unencrypted (no cipher, no passphrase) when the key has one; otherwise
// it writes the public key.
std::string KeyToPem(const KeyHandle& key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        // A public key alone has no private form.
        ERR_clear_error();
        bio.reset(BIO_new(BIO_s_mem()));
        if (PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1)
            throw std::runtime_error("cannot write key as PEM");
    }
    char* data = nullptr;
    // The data points into the BIO's own buffer; the string copies it before the BIO is freed on
    // return.
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

KeyHandle KeyFromPem(const std::string& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    EVP_PKEY* key = nullptr;
    // Any text containing "PRIVATE KEY" goes to the private-key reader; everything else is read as
    // a public key.
    if (pem.find("PRIVATE KEY") != std::string::npos)
        key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    else
        key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (key == nullptr)
        throw std::runtime_error("cannot read PEM key");
    // The handle owns the key and frees it with EVP_PKEY_free.
    return KeyHandle(key, EVP_PKEY_free);
}

// A private key's own guardPin takes precedence over keyGuards; keyGuards answers for references
// with no private key or none with a guard. For example, key 0x81 with guardPin 0x01 and
// keyGuards[0x81] set to 0x02 gives 0x01.
std::optional<std::uint8_t> CardImage::GuardOf(std::uint8_t ref) const
{
    auto key = privateKeys.find(ref);
    if (key != privateKeys.end() && key->second.guardPin)
        return key->second.guardPin;
    auto guard = keyGuards.find(ref);
    if (guard != keyGuards.end())
        return guard->second;
    return std::nullopt;
}

namespace {

// The reference is OR-ed into the low byte to form the SDO tag, so ref 0x01 gives 0xBF8A01; a
// uint8_t reference always fits that byte.
constexpr std::uint32_t kDeviceKeyClass = 0xBF8A00;
constexpr std::uint32_t kControlTemplate = 0xA0;
constexpr std::uint32_t kKeyTemplate = 0xA2;
constexpr std::uint32_t kMacKeyTag = 0x90;
constexpr std::uint32_t kEncKeyTag = 0x91;
// No tries, the access rules and the key length of a configured card's SDO.DevUser and SDO.DevAdmin.
constexpr const char* kDeviceKeyControl = "9A01009B0100A1118C0FABFF03A6A6ABFF04FFA7ABFF05FFAD80020010";

} // namespace

// Generation 2 reads the channelKeys map. Earlier generations parse the key template of the
// reference's SDO and need both the ENC and the MAC entries; a missing SDO, template or entry, or
// a template that does not parse, gives nullopt.
std::optional<ChannelKeyPair> CardImage::ChannelKeysOf(std::uint8_t ref) const
{
    if (generation >= 2) {
        auto it = channelKeys.find(ref);
        if (it == channelKeys.end())
            return std::nullopt;
        return it->second;
    }
    auto sdo = sdos.find(kDeviceKeyClass | ref);
    if (sdo == sdos.end())
        return std::nullopt;
    const Tlv* keys = FindTlv(sdo->second.templates, kKeyTemplate);
    // ParseTlvs gives nullopt when the template value is not well-formed TLV, and both lookups
    // below then stay null.
    auto children = keys != nullptr ? ParseTlvs(keys->value) : std::nullopt;
    const Tlv* enc = children ? FindTlv(*children, kEncKeyTag) : nullptr;
    const Tlv* mac = children ? FindTlv(*children, kMacKeyTag) : nullptr;
    if (enc == nullptr || mac == nullptr)
        return std::nullopt;
    return ChannelKeyPair{enc->value, mac->value};
}

// In generation 2 this writes the map. Otherwise it creates the SDO if needed, adds the default
// control template only when none exists (an existing one is kept), then replaces the key
// template's value or appends a new key template. ChannelKeysOf finds each key by tag, so the
// MAC-before-ENC order inside the value does not affect reading it back.
void CardImage::SetChannelKeys(std::uint8_t ref, const ChannelKeyPair& keys)
{
    if (generation >= 2) {
        channelKeys[ref] = keys;
        return;
    }
    const std::uint32_t tag = kDeviceKeyClass | ref;
    // operator[] creates an empty SDO on first use, which is why the tag is set next.
    auto& sdo = sdos[tag];
    sdo.tag = tag;
    if (FindTlv(sdo.templates, kControlTemplate) == nullptr)
        sdo.templates.push_back({kControlTemplate, BytesOfHex(kDeviceKeyControl)});
    Bytes value;
    AppendTlv(value, kMacKeyTag, keys.mac);
    AppendTlv(value, kEncKeyTag, keys.enc);
    for (auto& t : sdo.templates)
        if (t.tag == kKeyTemplate) {
            t.value = value;
            return;
        }
    sdo.templates.push_back({kKeyTemplate, value});
}

// Walks parentPath from mf, and every step must be an existing folder; an empty parentPath adds
// the file directly under mf. The returned reference points into the folder's children vector, so
// a later insert into the same folder can leave it dangling.
CardFile& CardImage::AddFile(const std::string& parentPath, CardFile file)
{
    CardFile* folder = &mf;
    for (auto fid : SplitPath(parentPath)) {
        CardFile* next = nullptr;
        for (auto& c : folder->children)
            if (c.fid == fid)
                next = &c;
        if (next == nullptr || !next->IsFolder())
            throw std::invalid_argument("no folder at " + parentPath);
        folder = next;
    }
    // The identifier must be new within the folder, which is what lets Child and FindFile stop at
    // the first match.
    if (Child(*folder, file.fid) != nullptr)
        throw std::invalid_argument("file exists already below " + parentPath);
    folder->children.push_back(std::move(file));
    return folder->children.back();
}

// An empty path gives mf itself. A missing step gives nullptr, and a step below an EF also gives
// nullptr because Child finds no children there. A path that is not whole hex identifiers throws
// from SplitPath.
const CardFile* CardImage::FindFile(const std::string& path) const
{
    const CardFile* node = &mf;
    for (auto fid : SplitPath(path)) {
        node = Child(*node, fid);
        if (node == nullptr)
            return nullptr;
    }
    return node;
}

namespace {

// Sums EF body sizes through every folder level, including each body's zero fill; folders add only
// what they contain.
std::size_t BodyBytes(const CardFile& folder)
{
    std::size_t n = 0;
    for (const auto& f : folder.children)
        n += f.IsFolder() ? BodyBytes(f) : f.body.size();
    return n;
}

// A boot-loader block: empty (not written) or the 16 bytes as the chip holds them.
Bytes ChipBlock(const json& j, const char* field)
{
    Bytes block = HexField(j, field);
    if (!block.empty() && block.size() != 16)
        throw std::runtime_error(std::string("a chip block holds 16 bytes: ") + field);
    return block;
}

// The transport key is required. The card-manager key list may be shorter than the fixed array,
// leaving later slots empty, but not longer, and each key given must be empty or 16 bytes. A
// package or instance without an "aid" gets an empty AID.
ChipState ParseChip(const json& j)
{
    ChipState chip;
    chip.transportKey = HexField(j, "transportKey");
    if (chip.transportKey.empty())
        throw std::runtime_error("a chip needs its transport key");
    // value() with an array default treats a missing list as empty, so the loop below simply runs
    // zero times.
    const json keys = j.value("cardManagerKeys", json::array());
    if (keys.size() > chip.cardManagerKeys.size())
        throw std::runtime_error("a chip holds three card-manager keys");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        chip.cardManagerKeys[i] = BytesOfHex(keys[i].get<std::string>());
        if (!chip.cardManagerKeys[i].empty() && chip.cardManagerKeys[i].size() != 16)
            throw std::runtime_error("a card-manager key holds 16 bytes");
    }
    chip.coldIo = ChipBlock(j, "coldIoBytes");
    chip.warmIo = ChipBlock(j, "warmIoBytes");
    chip.coldHistorical = ChipBlock(j, "coldHistoricalBytes");
    chip.warmHistorical = ChipBlock(j, "warmHistoricalBytes");
    chip.isProtected = j.value("protected", false);
    chip.fused = j.value("fused", false);
    chip.appletPackage = HexField(j, "appletPackage");
    for (const auto& p : j.value("packages", json::array())) {
        ChipPackage package;
        package.aid = HexField(p, "aid");
        for (const auto& applet : p.value("applets", json::array()))
            package.applets.push_back(BytesOfHex(applet.get<std::string>()));
        chip.packages.push_back(package);
    }
    if (auto instance = j.find("instance"); instance != j.end()) {
        chip.instance = HexField(*instance, "aid");
        chip.instancePrivileges = HexField(*instance, "privileges");
    }
    chip.cardManagerDisabled = j.value("cardManagerDisabled", false);
    return chip;
}

// Every card-manager slot is written, empty ones as "", which ParseChip reads back as empty. Empty
// boot-loader blocks are omitted, and ChipBlock reads a missing block as empty, so both directions
// agree.
json ChipJson(const ChipState& chip)
{
    json j{{"transportKey", HexOf(chip.transportKey)}, {"cardManagerKeys", json::array()}};
    for (const auto& key : chip.cardManagerKeys)
        j["cardManagerKeys"].push_back(HexOf(key));
    const std::pair<const char*, const Bytes*> blocks[] = {{"coldIoBytes", &chip.coldIo},
                                                           {"warmIoBytes", &chip.warmIo},
                                                           {"coldHistoricalBytes", &chip.coldHistorical},
                                                           {"warmHistoricalBytes", &chip.warmHistorical}};
    for (const auto& [field, block] : blocks)
        if (!block->empty())
            j[field] = HexOf(*block);
    j["protected"] = chip.isProtected;
    j["fused"] = chip.fused;
    j["appletPackage"] = HexOf(chip.appletPackage);
    j["packages"] = json::array();
    for (const auto& package : chip.packages) {
        json p{{"aid", HexOf(package.aid)}, {"applets", json::array()}};
        for (const auto& applet : package.applets)
            p["applets"].push_back(HexOf(applet));
        j["packages"].push_back(p);
    }
    // Privileges are written only together with a non-empty instance AID.
    if (!chip.instance.empty())
        j["instance"] = {{"aid", HexOf(chip.instance)}, {"privileges", HexOf(chip.instancePrivileges)}};
    j["cardManagerDisabled"] = chip.cardManagerDisabled;
    return j;
}

} // namespace

std::size_t CardImage::FileBytes() const { return BodyBytes(mf); }

// Gives the first package whose AID equals the given one, or nullptr.
const ChipPackage* ChipState::FindPackage(const Bytes& aid) const
{
    for (const auto& package : packages)
        if (package.aid == aid)
            return &package;
    return nullptr;
}

// Every json, invalid_argument and out_of_range error raised while reading is rethrown as a
// runtime_error prefixed "bad card image: ", so callers handle a single type. Files must be listed
// parent before child, because AddFile needs the parent folder to exist. A repeated reference or
// tag in pins, keys or SDOs replaces the earlier entry.
CardImage ParseCardImage(const std::string& text)
{
    CardImage image;
    try {
        auto j = json::parse(text);
        image.name = j.value("name", "");
        image.atr = HexField(j, "atr");
        // The ATR is the only field whose absence is refused outright; most others fall back to
        // defaults or stay empty.
        if (image.atr.empty())
            throw std::runtime_error("an image needs an ATR");
        image.uid = HexField(j, "uid");
        image.generation = j.value("generation", 1);
        if (auto a = j.find("applet"); a != j.end()) {
            // The status defaults to 4 only when an applet object is present without a status;
            // without an applet object the image's own values stay.
            image.appletStatus = NumField<std::uint8_t>(*a, "status", 4);
            if (a->contains("version"))
                image.appletVersion = a->at("version").get<std::vector<std::uint16_t>>();
            image.appletVersionText = a->value("versionText", "");
        }
        for (const auto& aid : j.value("applications", json::array()))
            image.applications.push_back(BytesOfHex(aid.get<std::string>()));
        image.mf.accessRules = HexField(j, "mfAccessRules");
        if (j.contains("memory"))
            image.memory = j.at("memory").get<std::size_t>();
        for (const auto& f : j.value("files", json::array())) {
            auto path = f.at("path").get<std::string>();
            // A path must hold at least one whole four-digit identifier: "3F00" passes, while
            // "3F0" and "" are refused.
            if (path.size() < 4 || path.size() % 4 != 0)
                throw std::runtime_error("bad file path: " + path);
            CardFile file;
            // The last four digits are the file's own identifier and the rest is its parent path,
            // so "3F005015" gives fid 0x5015 added under "3F00".
            file.fid = static_cast<std::uint16_t>(std::stoul(path.substr(path.size() - 4), nullptr, 16));
            bool folder = f.value("type", "EF") == "DF";
            // The type text only chooses the default descriptor; an explicit descriptor wins, and
            // IsFolder() then decides whether content is read.
            file.descriptor = NumField<std::uint8_t>(f, "descriptor", folder ? kDedicatedFile : kTransparentEf);
            file.sfi = NumField<std::uint8_t>(f, "sfi", 0);
            file.accessRules = HexField(f, "accessRules");
            if (!file.IsFolder()) {
                file.body = HexField(f, "content");
                auto size = NumField<std::size_t>(f, "size", file.body.size());
                // The size must lie between the content length and 0x7FFF; the body is then padded
                // with zeros, so content "0012" with size 4 gives 00 12 00 00.
                if (size < file.body.size() || size > 0x7FFF)
                    throw std::runtime_error("content does not fit the size of " + path);
                file.body.resize(size, 0);
            }
            image.AddFile(path.substr(0, path.size() - 4), std::move(file));
        }
        for (const auto& p : j.value("pins", json::array())) {
            CardPin pin;
            pin.ref = RefOf(p, "ref");
            // valueHex wins over value. Text is copied byte for byte, and a PIN with neither field
            // gets an empty value.
            if (p.contains("valueHex"))
                pin.value = HexField(p, "valueHex");
            else {
                auto v = p.value("value", "");
                pin.value.assign(v.begin(), v.end());
            }
            pin.maxTries = NumField<std::uint8_t>(p, "maxTries", 3);
            // remainingTries defaults to maxTries, so "maxTries": 5 alone gives 5 of 5 tries left.
            pin.remainingTries = NumField<std::uint8_t>(p, "remainingTries", pin.maxTries);
            pin.minLength = NumField<std::uint8_t>(p, "minLength", 0);
            pin.maxLength = NumField<std::uint8_t>(p, "maxLength", 0);
            pin.accessRules = HexField(p, "accessRules");
            if (p.contains("proprietary")) {
                auto prop = HexField(p, "proprietary");
                // Up to three bytes are copied; further bytes are ignored, and a shorter field
                // leaves the remaining entries unchanged.
                for (std::size_t i = 0; i < 3 && i < prop.size(); ++i)
                    pin.proprietary[i] = prop[i];
            }
            // Both usage counters default to 0xFF00 when absent.
            pin.maxUsage = NumField<std::uint16_t>(p, "maxUsage", 0xFF00);
            pin.remainingUsage = NumField<std::uint16_t>(p, "remainingUsage", 0xFF00);
            image.pins[pin.ref] = pin;
        }
        for (const auto& k : j.value("privateKeys", json::array())) {
            CardPrivateKey key;
            key.ref = RefOf(k, "ref");
            if (k.contains("pem"))
                key.key = KeyFromPem(k.at("pem").get<std::string>());
            key.keySize = NumField<std::uint16_t>(k, "keySize", 0);
            key.nonRepudiation = NumField<std::uint8_t>(k, "nonRepudiation", 0);
            key.accessRules = HexField(k, "accessRules");
            if (k.contains("pin"))
                key.guardPin = RefOf(k, "pin");
            if (k.contains("contentFlag"))
                key.contentFlag = k.at("contentFlag").get<std::uint8_t>();
            // Each of the tags 92 to 96 is read from the pending object, and a missing one stays
            // empty.
            if (auto pending = k.find("pending"); pending != k.end())
                for (auto [tag, part] : PrivateParts(key))
                    *part = HexField(*pending, tag);
            image.privateKeys[key.ref] = key;
        }
        for (const auto& k : j.value("publicKeys", json::array())) {
            CardPublicKey key;
            key.ref = RefOf(k, "ref");
            if (k.contains("pem"))
                key.key = KeyFromPem(k.at("pem").get<std::string>());
            key.keySize = NumField<std::uint16_t>(k, "keySize", 0);
            key.accessRules = HexField(k, "accessRules");
            if (k.contains("contentFlag"))
                key.contentFlag = k.at("contentFlag").get<std::uint8_t>();
            if (k.contains("holderReference"))
                key.holderReference = HexField(k, "holderReference");
            if (k.contains("holderAuthorization"))
                key.holderAuthorization = HexField(k, "holderAuthorization");
            if (auto pending = k.find("pending"); pending != k.end()) {
                key.modulus = HexField(*pending, "81");
                key.exponent = HexField(*pending, "82");
            }
            image.publicKeys[key.ref] = key;
        }
        for (const auto& s : j.value("sdos", json::array())) {
            CardSdo sdo;
            // Tags are hex text parsed as a number. A later SDO with the same tag replaces the
            // earlier one.
            sdo.tag = static_cast<std::uint32_t>(std::stoul(s.at("tag").get<std::string>(), nullptr, 16));
            for (const auto& t : s.value("templates", json::array()))
                sdo.templates.push_back({static_cast<std::uint32_t>(std::stoul(t.at("tag").get<std::string>(), nullptr, 16)),
                                         HexField(t, "value")});
            image.sdos[sdo.tag] = sdo;
        }
        for (const auto& k : j.value("channelKeys", json::array()))
            image.channelKeys[RefOf(k, "ref")] = ChannelKeyPair{HexField(k, "encKey"), HexField(k, "macKey")};
        const json guards = j.value("keyGuards", json::object());
        for (const auto& [ref, pin] : guards.items())
            image.keyGuards[BytesOfHex(ref).at(0)] = BytesOfHex(pin.get<std::string>()).at(0);
        if (auto chip = j.find("chip"); chip != j.end())
            image.chip = ParseChip(*chip);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("bad card image: ") + e.what());
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("bad card image: ") + e.what());
    } catch (const std::out_of_range& e) {
        throw std::runtime_error(std::string("bad card image: ") + e.what());
    }
    return image;
}

// Reads the whole file into memory and parses it, so parse errors carry the same "bad card image"
// prefix as with ParseCardImage.
CardImage LoadCardImage(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open card image " + path);
    std::stringstream text;
    text << in.rdbuf();
    return ParseCardImage(text.str());
}

// Writes each field ParseCardImage reads, indented by two spaces and ending in a newline. memory,
// channelKeys and chip appear only when set, while files, pins, keys, SDOs and keyGuards are
// always written, possibly as empty lists or objects.
std::string SerializeCardImage(const CardImage& image)
{
    json j;
    j["name"] = image.name;
    j["atr"] = HexOf(image.atr);
    j["uid"] = HexOf(image.uid);
    j["generation"] = image.generation;
    j["applet"] = {{"status", image.appletStatus}, {"version", image.appletVersion}, {"versionText", image.appletVersionText}};
    j["applications"] = json::array();
    for (const auto& aid : image.applications)
        j["applications"].push_back(HexOf(aid));
    j["mfAccessRules"] = HexOf(image.mf.accessRules);
    if (image.memory)
        j["memory"] = *image.memory;
    j["files"] = json::array();
    EmitFiles(image.mf, "", j["files"]);
    j["pins"] = json::array();
    for (const auto& [ref, pin] : image.pins) {
        json p{{"ref", RefText(ref)}, {"maxTries", pin.maxTries}, {"remainingTries", pin.remainingTries},
               {"minLength", pin.minLength}, {"maxLength", pin.maxLength}, {"accessRules", HexOf(pin.accessRules)},
               {"proprietary", HexOf({pin.proprietary[0], pin.proprietary[1], pin.proprietary[2]})},
               {"maxUsage", pin.maxUsage}, {"remainingUsage", pin.remainingUsage}};
        // The value is written as text only when every byte lies in 0x20 to 0x7E, so "1234" stays
        // text while bytes 12 34 go to valueHex as "1234". An empty value counts as printable.
        bool printable = true;
        for (auto c : pin.value)
            printable = printable && c >= 0x20 && c < 0x7F;
        if (printable)
            p["value"] = std::string(pin.value.begin(), pin.value.end());
        else
            p["valueHex"] = HexOf(pin.value);
        j["pins"].push_back(p);
    }
    j["privateKeys"] = json::array();
    for (const auto& [ref, key] : image.privateKeys) {
        json k{{"ref", RefText(ref)}, {"keySize", key.keySize}, {"nonRepudiation", key.nonRepudiation},
               {"accessRules", HexOf(key.accessRules)}};
        if (key.guardPin)
            k["pin"] = RefText(*key.guardPin);
        if (key.contentFlag)
            k["contentFlag"] = *key.contentFlag;
        if (key.key)
            k["pem"] = KeyToPem(key.key);
        json pending = json::object();
        // Only non-empty parts are written, and a key with none gets no "pending" object.
        for (auto [tag, part] : PrivateParts(key))
            if (!part->empty())
                pending[tag] = HexOf(*part);
        if (!pending.empty())
            k["pending"] = pending;
        j["privateKeys"].push_back(k);
    }
    j["publicKeys"] = json::array();
    for (const auto& [ref, key] : image.publicKeys) {
        json k{{"ref", RefText(ref)}, {"keySize", key.keySize}, {"accessRules", HexOf(key.accessRules)}};
        if (key.contentFlag)
            k["contentFlag"] = *key.contentFlag;
        if (key.holderReference)
            k["holderReference"] = HexOf(*key.holderReference);
        if (key.holderAuthorization)
            k["holderAuthorization"] = HexOf(*key.holderAuthorization);
        if (key.key)
            k["pem"] = KeyToPem(key.key);
        json pending = json::object();
        if (!key.modulus.empty())
            pending["81"] = HexOf(key.modulus);
        if (!key.exponent.empty())
            pending["82"] = HexOf(key.exponent);
        if (!pending.empty())
            k["pending"] = pending;
        j["publicKeys"].push_back(k);
    }
    j["sdos"] = json::array();
    for (const auto& [tag, sdo] : image.sdos) {
        // Tags are written through EncodeTag as hex text, which ParseCardImage reads back with
        // stoul in base 16.
        json s{{"tag", HexOf(EncodeTag(tag))}, {"templates", json::array()}};
        for (const auto& t : sdo.templates)
            s["templates"].push_back({{"tag", HexOf(EncodeTag(t.tag))}, {"value", HexOf(t.value)}});
        j["sdos"].push_back(s);
    }
    // The list appears only when channel keys exist, matching ParseCardImage's empty-list default.
    if (!image.channelKeys.empty()) {
        j["channelKeys"] = json::array();
        for (const auto& [ref, keys] : image.channelKeys)
            j["channelKeys"].push_back({{"ref", RefText(ref)}, {"encKey", HexOf(keys.enc)}, {"macKey", HexOf(keys.mac)}});
    }
    j["keyGuards"] = json::object();
    for (const auto& [ref, pin] : image.keyGuards)
        j["keyGuards"][RefText(ref)] = RefText(pin);
    if (image.chip)
        j["chip"] = ChipJson(*image.chip);
    return j.dump(2) + "\n";
}

void SaveCardImage(const CardImage& image, const std::string& path)
{
    // The file is truncated first, so a failed write can leave it partly written; the stream is
    // checked once, after writing, and that check catches both a failed open and a failed write.
    std::ofstream out(path, std::ios::trunc);
    out << SerializeCardImage(image);
    if (!out)
        throw std::runtime_error("cannot write card image " + path);
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
