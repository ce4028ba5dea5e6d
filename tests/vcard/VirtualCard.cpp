#include "tests/vcard/VirtualCard.h"

#include "tests/vcard/CardCrypto.h"

#include <openssl/rand.h>

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Vcard {

namespace {

// Status words the card answers with.
constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kEndOfFile = 0x6282;
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
constexpr std::uint16_t kBlocked = 0x6983;
constexpr std::uint16_t kConditionsNotSatisfied = 0x6985;
constexpr std::uint16_t kNoCurrentEf = 0x6986;
constexpr std::uint16_t kWrongData = 0x6A80;
constexpr std::uint16_t kFileNotFound = 0x6A82;
constexpr std::uint16_t kNoSpace = 0x6A84;
constexpr std::uint16_t kWrongP1P2 = 0x6A86;
constexpr std::uint16_t kReferenceNotFound = 0x6A88;
constexpr std::uint16_t kFileExists = 0x6A89;
constexpr std::uint16_t kLastOfChainExpected = 0x6883;
constexpr std::uint16_t kWrongOffset = 0x6B00;
constexpr std::uint16_t kInsNotSupported = 0x6D00;
constexpr std::uint16_t kClaNotSupported = 0x6E00;
constexpr std::uint16_t kNoPreciseDiagnosis = 0x6F00;

constexpr std::uint16_t kPinClass = 0xBF81;

Bytes U16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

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

Bytes AccessRuleOf(const std::vector<Tlv>& list)
{
    auto a1 = FindTlv(list, 0xA1);
    if (a1 == nullptr)
        return {};
    auto inner = ParseTlvs(a1->value);
    if (!inner)
        return {};
    auto rule = FindTlv(*inner, 0x8C);
    return rule != nullptr ? rule->value : Bytes{};
}

Bytes AccessRuleTemplate(const Bytes& rule) { return EncodeTlv(0xA1, EncodeTlv(0x8C, rule)); }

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

} // namespace

VirtualCard::VirtualCard(CardImage image)
    : image_(std::move(image))
{
}

Bytes VirtualCard::Atr() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return image_.atr;
}

Bytes VirtualCard::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    powered_ = true;
    ResetState();
    return image_.atr;
}

void VirtualCard::PowerOff()
{
    std::lock_guard<std::mutex> lock(mutex_);
    powered_ = false;
    ResetState();
}

bool VirtualCard::IsPowered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return powered_;
}

std::uint64_t VirtualCard::CommandCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commandCount_;
}

CardImage VirtualCard::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

void VirtualCard::ResetState()
{
    current_.clear();
    environment_.reset();
    verified_.clear();
    chain_.reset();
    pending_.clear();
}

Bytes VirtualCard::Transmit(const Bytes& raw)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++commandCount_;
    auto answer = [](Reply r) {
        r.data.push_back(static_cast<std::uint8_t>(r.sw >> 8));
        r.data.push_back(static_cast<std::uint8_t>(r.sw));
        return r.data;
    };
    if (!powered_)
        return answer(Sw(kNoPreciseDiagnosis));
    if (raw.size() < 4)
        return answer(Sw(kWrongLength));

    Command c;
    c.cla = raw[0];
    c.ins = raw[1];
    c.p1 = raw[2];
    c.p2 = raw[3];
    if (raw.size() == 5) {
        c.le = raw[4];
    } else if (raw.size() > 5) {
        std::size_t lc = raw[4];
        if (lc == 0 || raw.size() < 5 + lc || raw.size() > 6 + lc)
            return answer(Sw(kWrongLength)); // no extended lengths on this card
        c.data.assign(raw.begin() + 5, raw.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
        if (raw.size() == 6 + lc)
            c.le = raw.back();
    }
    std::size_t limit = (!c.le || *c.le == 0) ? 256 : *c.le;

    if ((c.cla & ~0x10) == 0x00 && c.ins == 0xC0) {
        if (pending_.empty() || c.p1 != 0 || c.p2 != 0)
            return answer(Sw(pending_.empty() ? kConditionsNotSatisfied : kWrongP1P2));
        Reply r;
        std::size_t n = std::min(limit, pending_.size());
        r.data.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        r.sw = pending_.empty() ? kOk : static_cast<std::uint16_t>(0x6100 | (pending_.size() >= 256 ? 0 : pending_.size()));
        return answer(r);
    }
    pending_.clear();

    // Only the interindustry-structured classes (00-1F, 80-9F) carry the chaining bit.
    bool chainable = (c.cla & 0x60) == 0;
    std::uint8_t baseCla = chainable ? (c.cla & ~0x10) : c.cla;
    if (chainable && (c.cla & 0x10)) {
        if (chain_ && (chain_->cla != baseCla || chain_->ins != c.ins || chain_->p1 != c.p1 || chain_->p2 != c.p2)) {
            chain_.reset();
            return answer(Sw(kLastOfChainExpected));
        }
        if (!chain_)
            chain_ = Chain{baseCla, c.ins, c.p1, c.p2, {}};
        chain_->data.insert(chain_->data.end(), c.data.begin(), c.data.end());
        return answer(Sw(kOk));
    }
    if (chain_) {
        bool same = chain_->cla == baseCla && chain_->ins == c.ins && chain_->p1 == c.p1 && chain_->p2 == c.p2;
        Bytes collected = std::move(chain_->data);
        chain_.reset();
        if (!same)
            return answer(Sw(kLastOfChainExpected));
        collected.insert(collected.end(), c.data.begin(), c.data.end());
        c.data = std::move(collected);
    }

    Reply r = Dispatch(c);
    if (r.data.size() > limit && (r.sw == kOk)) {
        pending_.assign(r.data.begin() + static_cast<std::ptrdiff_t>(limit), r.data.end());
        r.data.resize(limit);
        r.sw = static_cast<std::uint16_t>(0x6100 | (pending_.size() >= 256 ? 0 : pending_.size()));
    }
    return answer(r);
}

VirtualCard::Reply VirtualCard::Dispatch(const Command& c)
{
    if (c.cla == 0xFF) {
        if (c.ins == 0xCA)
            return GetUid(c);
        return Sw(kInsNotSupported);
    }
    if (c.cla == 0x80) {
        if (image_.appletStatus == 0)
            return Sw(kWrongLength); // no applet to answer
        switch (c.ins) {
        case 0x81: return AppletStatus(c);
        case 0x80: return SetAppletStatus(c);
        case 0x26: return AppletVersion(c);
        default: return Sw(kInsNotSupported);
        }
    }
    if (c.cla != 0x00)
        return Sw(kClaNotSupported);
    switch (c.ins) {
    case 0xA4: return Select(c);
    case 0xB0: return ReadBinary(c);
    case 0xB1: return ReadBinaryOdd(c);
    case 0xD6: return UpdateBinary(c);
    case 0xE0: return CreateFile(c);
    case 0xE4: return DeleteFile(c);
    case 0x20: return Verify(c);
    case 0x24: return ChangeReferenceData(c);
    case 0x22: return ManageSecurityEnvironment(c);
    case 0x88: return InternalAuthenticate(c);
    case 0x2A: return PerformSecurityOperation(c);
    case 0xCB: return GetData(c);
    case 0xDB: return PutData(c);
    case 0x84: return GetChallenge(c);
    default: return Sw(kInsNotSupported);
    }
}

// ---------------------------------------------------------------- files

CardFile* VirtualCard::Resolve(const std::vector<std::uint16_t>& path)
{
    CardFile* node = &image_.mf;
    for (auto fid : path) {
        CardFile* next = nullptr;
        for (auto& child : node->children)
            if (child.fid == fid)
                next = &child;
        if (next == nullptr)
            return nullptr;
        node = next;
    }
    return node;
}

CardFile* VirtualCard::Current()
{
    auto node = Resolve(current_);
    if (node == nullptr) { // the selection was deleted under us
        current_.clear();
        node = &image_.mf;
    }
    return node;
}

std::vector<std::uint16_t> VirtualCard::CurrentFolderPath()
{
    auto path = current_;
    auto node = Current();
    if (!node->IsFolder() && !path.empty())
        path.pop_back();
    return path;
}

Bytes VirtualCard::Fcp(const CardFile& file) const
{
    Bytes body;
    if (!file.IsFolder())
        AppendTlv(body, 0x80, U16(static_cast<std::uint16_t>(file.body.size())));
    AppendTlv(body, 0x82, {file.descriptor});
    AppendTlv(body, 0x83, U16(file.fid));
    if (file.sfi != 0)
        AppendTlv(body, 0x88, {file.sfi});
    if (!file.accessRules.empty())
        AppendTlv(body, 0xA1, EncodeTlv(0x8C, file.accessRules));
    return EncodeTlv(0x62, body);
}

VirtualCard::Reply VirtualCard::Select(const Command& c)
{
    if (c.p2 != 0x0C && c.p2 != 0x04 && c.p2 != 0x00)
        return Sw(kWrongP1P2);
    std::vector<std::uint16_t> target;
    switch (c.p1) {
    case 0x00: // by file identifier: MF, or a file of the current folder
        if (c.data.empty() || (c.data.size() == 2 && c.data[0] == 0x3F && c.data[1] == 0x00))
            break;
        if (c.data.size() != 2)
            return Sw(kWrongData);
        target = CurrentFolderPath();
        target.push_back(static_cast<std::uint16_t>((c.data[0] << 8) | c.data[1]));
        break;
    case 0x04: { // by application name
        if (std::find(image_.applications.begin(), image_.applications.end(), c.data) == image_.applications.end())
            return Sw(kFileNotFound);
        current_.clear();
        return Sw(kOk);
    }
    case 0x08: // path from the MF
    case 0x09: // path from the current folder
        if (c.data.empty() || c.data.size() % 2 != 0)
            return Sw(kWrongData);
        if (c.p1 == 0x09)
            target = CurrentFolderPath();
        for (std::size_t i = 0; i < c.data.size(); i += 2)
            target.push_back(static_cast<std::uint16_t>((c.data[i] << 8) | c.data[i + 1]));
        break;
    default:
        return Sw(kWrongP1P2);
    }
    auto file = Resolve(target);
    if (file == nullptr)
        return Sw(kFileNotFound);
    current_ = target;
    if (c.p2 == 0x0C)
        return Sw(kOk);
    return Reply{Fcp(*file), kOk};
}

CardFile* VirtualCard::EfForAccess(const Command& c, std::size_t& offset, Reply& error)
{
    if (c.p1 & 0x80) { // short file identifier in P1, offset in P2
        std::uint8_t sfi = c.p1 & 0x1F;
        auto folderPath = CurrentFolderPath();
        auto folder = Resolve(folderPath);
        for (auto& child : folder->children) {
            if (child.sfi == sfi && sfi != 0 && !child.IsFolder()) {
                folderPath.push_back(child.fid);
                current_ = folderPath;
                offset = c.p2;
                return &child;
            }
        }
        error = Sw(kFileNotFound);
        return nullptr;
    }
    auto file = Current();
    if (file->IsFolder()) {
        error = Sw(kNoCurrentEf);
        return nullptr;
    }
    offset = (static_cast<std::size_t>(c.p1) << 8) | c.p2;
    return file;
}

VirtualCard::Reply VirtualCard::ReadBinary(const Command& c)
{
    Reply error;
    std::size_t offset = 0;
    auto file = EfForAccess(c, offset, error);
    if (file == nullptr)
        return error;
    std::size_t size = file->body.size();
    if (offset > size || (offset == size && size > 0))
        return Sw(kWrongOffset);
    std::size_t wanted = (!c.le || *c.le == 0) ? 256 : *c.le;
    std::size_t available = size - offset;
    std::size_t n = std::min(wanted, available);
    Reply r{Bytes(file->body.begin() + static_cast<std::ptrdiff_t>(offset),
                  file->body.begin() + static_cast<std::ptrdiff_t>(offset + n)),
            n < wanted ? kEndOfFile : kOk};
    return r;
}

VirtualCard::Reply VirtualCard::ReadBinaryOdd(const Command& c)
{
    auto list = ParseTlvs(c.data);
    if (!list)
        return Sw(kWrongData);
    auto off = FindTlv(*list, 0x54);
    if (off == nullptr || off->value.empty() || off->value.size() > 2)
        return Sw(kWrongData);
    std::size_t offset = off->value[0];
    if (off->value.size() == 2)
        offset = (offset << 8) | off->value[1];
    auto file = Current();
    if (file->IsFolder())
        return Sw(kNoCurrentEf);
    std::size_t size = file->body.size();
    if (offset > size || (offset == size && size > 0))
        return Sw(kWrongOffset);
    std::size_t wanted = (!c.le || *c.le == 0) ? 256 : *c.le;
    std::size_t room = wanted > 130 ? wanted - 3 : (wanted > 2 ? wanted - 2 : 0);
    std::size_t n = std::min(room, size - offset);
    Bytes content(file->body.begin() + static_cast<std::ptrdiff_t>(offset),
                  file->body.begin() + static_cast<std::ptrdiff_t>(offset + n));
    auto encoded = EncodeTlv(0x53, content);
    return Reply{encoded, encoded.size() < wanted ? kEndOfFile : kOk};
}

VirtualCard::Reply VirtualCard::UpdateBinary(const Command& c)
{
    if (c.data.empty())
        return Sw(kWrongLength);
    Reply error;
    std::size_t offset = 0;
    auto file = EfForAccess(c, offset, error);
    if (file == nullptr)
        return error;
    if (offset > file->body.size())
        return Sw(kWrongOffset);
    if (offset + c.data.size() > file->body.size())
        return Sw(kNoSpace);
    std::copy(c.data.begin(), c.data.end(), file->body.begin() + static_cast<std::ptrdiff_t>(offset));
    return Sw(kOk);
}

VirtualCard::Reply VirtualCard::CreateFile(const Command& c)
{
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    auto outer = ParseTlvs(c.data);
    if (!outer || outer->size() != 1 || (*outer)[0].tag != 0x62)
        return Sw(kWrongData);
    auto fcp = ParseTlvs((*outer)[0].value);
    if (!fcp)
        return Sw(kWrongData);
    auto descriptor = FindTlv(*fcp, 0x82);
    auto fid = FindTlv(*fcp, 0x83);
    if (descriptor == nullptr || descriptor->value.size() != 1 || fid == nullptr || fid->value.size() != 2)
        return Sw(kWrongData);
    CardFile file;
    file.descriptor = descriptor->value[0];
    file.fid = static_cast<std::uint16_t>((fid->value[0] << 8) | fid->value[1]);
    file.accessRules = AccessRuleOf(*fcp);
    if (!file.IsFolder()) {
        auto size = FindTlv(*fcp, 0x80);
        if (size == nullptr || size->value.size() != 2)
            return Sw(kWrongData);
        std::size_t n = (static_cast<std::size_t>(size->value[0]) << 8) | size->value[1];
        if (n > 0x7FFF)
            return Sw(kNoSpace);
        file.body.assign(n, 0);
        if (auto sfi = FindTlv(*fcp, 0x88); sfi != nullptr && !sfi->value.empty())
            file.sfi = sfi->value[0];
    }
    if (file.fid == 0x3F00)
        return Sw(kFileExists);
    auto folderPath = CurrentFolderPath();
    auto folder = Resolve(folderPath);
    for (const auto& child : folder->children)
        if (child.fid == file.fid)
            return Sw(kFileExists);
    folder->children.push_back(std::move(file));
    folderPath.push_back(folder->children.back().fid);
    current_ = folderPath;
    return Sw(kOk);
}

VirtualCard::Reply VirtualCard::DeleteFile(const Command& c)
{
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    auto target = current_;
    if (!c.data.empty()) {
        if (c.data.size() != 2)
            return Sw(kWrongData);
        target = CurrentFolderPath();
        target.push_back(static_cast<std::uint16_t>((c.data[0] << 8) | c.data[1]));
        if (Resolve(target) == nullptr)
            return Sw(kFileNotFound);
    }
    if (target.empty())
        return Sw(kConditionsNotSatisfied); // the MF stays
    auto fid = target.back();
    target.pop_back();
    auto parent = Resolve(target);
    auto& siblings = parent->children;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [fid](const CardFile& f) { return f.fid == fid; }),
                   siblings.end());
    current_ = target;
    return Sw(kOk);
}

// ---------------------------------------------------------------- PINs

VirtualCard::Reply VirtualCard::WrongPin(CardPin& pin)
{
    verified_.erase(pin.ref);
    if (pin.remainingTries > 0)
        --pin.remainingTries;
    return Sw(static_cast<std::uint16_t>(0x63C0 | std::min<std::uint8_t>(pin.remainingTries, 0x0F)));
}

VirtualCard::Reply VirtualCard::Verify(const Command& c)
{
    if (c.p1 != 0x00)
        return Sw(kWrongP1P2);
    auto it = image_.pins.find(c.p2);
    if (it == image_.pins.end())
        return Sw(kReferenceNotFound);
    auto& pin = it->second;
    if (c.data.empty()) { // status query
        if (verified_.count(pin.ref))
            return Sw(kOk);
        if (pin.remainingTries == 0)
            return Sw(kBlocked);
        return Sw(static_cast<std::uint16_t>(0x63C0 | std::min<std::uint8_t>(pin.remainingTries, 0x0F)));
    }
    if (pin.remainingTries == 0)
        return Sw(kBlocked);
    // A value outside the PIN's length rule is refused before it costs a try.
    if ((pin.minLength != 0 && c.data.size() < pin.minLength) || (pin.maxLength != 0 && c.data.size() > pin.maxLength))
        return Sw(kWrongData);
    if (c.data != pin.value)
        return WrongPin(pin);
    pin.remainingTries = pin.maxTries;
    verified_.insert(pin.ref);
    return Sw(kOk);
}

VirtualCard::Reply VirtualCard::ChangeReferenceData(const Command& c)
{
    if (c.p1 != 0x00)
        return Sw(kWrongP1P2);
    auto it = image_.pins.find(c.p2);
    if (it == image_.pins.end())
        return Sw(kReferenceNotFound);
    auto& pin = it->second;
    if (pin.remainingTries == 0)
        return Sw(kBlocked);
    if (c.data.size() <= pin.value.size() || !std::equal(pin.value.begin(), pin.value.end(), c.data.begin()))
        return WrongPin(pin);
    Bytes replacement(c.data.begin() + static_cast<std::ptrdiff_t>(pin.value.size()), c.data.end());
    if ((pin.minLength != 0 && replacement.size() < pin.minLength)
        || (pin.maxLength != 0 && replacement.size() > pin.maxLength))
        return Sw(kWrongData);
    pin.value = std::move(replacement);
    pin.remainingTries = pin.maxTries;
    verified_.insert(pin.ref);
    return Sw(kOk);
}

// ---------------------------------------------------------------- keys

VirtualCard::Reply VirtualCard::ManageSecurityEnvironment(const Command& c)
{
    if (c.p1 != 0x41)
        return Sw(kWrongP1P2); // secure-messaging environments are not emulated yet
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

// ---------------------------------------------------------------- security data objects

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
    auto outer = ParseTlvs(c.data);
    if (!outer || outer->size() != 1 || (*outer)[0].tag != 0x70)
        return Sw(kWrongData);
    auto objects = ParseTlvs((*outer)[0].value);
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

// ---------------------------------------------------------------- applet, UID

VirtualCard::Reply VirtualCard::AppletStatus(const Command& c)
{
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    return Reply{{image_.appletStatus}, kOk};
}

VirtualCard::Reply VirtualCard::SetAppletStatus(const Command& c)
{
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    if (c.data.size() != 1)
        return Sw(kWrongLength);
    if (c.data[0] > 5)
        return Sw(kWrongData);
    image_.appletStatus = c.data[0];
    return Sw(kOk);
}

VirtualCard::Reply VirtualCard::AppletVersion(const Command& c)
{
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    Reply r;
    r.data.push_back(static_cast<std::uint8_t>(image_.appletVersion.size()));
    for (auto n : image_.appletVersion) {
        auto w = U16(n);
        r.data.insert(r.data.end(), w.begin(), w.end());
    }
    r.data.insert(r.data.end(), image_.appletVersionText.begin(), image_.appletVersionText.end());
    return r;
}

VirtualCard::Reply VirtualCard::GetUid(const Command& c)
{
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    if (image_.uid.empty())
        return Sw(0x6A81);
    return Reply{image_.uid, kOk};
}

VirtualCard::Reply VirtualCard::GetChallenge(const Command& c)
{
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    std::size_t n = (!c.le || *c.le == 0) ? 8 : *c.le;
    Reply r{Bytes(n), kOk};
    RAND_bytes(r.data.data(), static_cast<int>(n));
    return r;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
