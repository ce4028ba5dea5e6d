// The card as a whole: power, the T=1 transport (Le, GET RESPONSE,
// chaining), command dispatch, and the applet-wide commands.
#include "tests/vcard/VirtualCard.h"

#include "tests/vcard/AppletCodes.h"

#include <openssl/rand.h>

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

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
    std::size_t limit = c.Expected();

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
