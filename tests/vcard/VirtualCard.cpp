// The card as a whole: power, the T=1 transport (Le, GET RESPONSE,
// chaining), the secure-messaging gate, command dispatch, and the
// applet-wide commands.
#include "tests/vcard/VirtualCard.h"

#include "tests/vcard/AppletCodes.h"
#include "tests/vcard/SmSession.h"

#include <openssl/rand.h>

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

// A new card starts powered (powered_ defaults to true) with a cold start, so it answers at once
// without a PowerOn call.
VirtualCard::VirtualCard(CardImage image)
    : image_(std::move(image))
{
    StartSession(true);
}

Bytes VirtualCard::Atr() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return atr_;
}

Bytes VirtualCard::PowerOn()
{
    std::lock_guard<std::mutex> lock(mutex_);
    powered_ = true;
    // PowerOn always takes the cold path, even when the card was already powered.
    StartSession(true);
    return atr_;
}

Bytes VirtualCard::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only an unpowered card gets a cold start here; a powered one gets the warm path and so, on
    // chip images, the warm ATR.
    const bool cold = !powered_;
    powered_ = true;
    StartSession(cold);
    return atr_;
}

void VirtualCard::PowerOff()
{
    std::lock_guard<std::mutex> lock(mutex_);
    powered_ = false;
    // atr_ is kept, so Atr still returns the last ATR while the card is off.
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

std::uint64_t VirtualCard::ProtectedCommandCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return protectedCount_;
}

CardImage VirtualCard::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

// Clears the per-session state only: the command counters, spoil_ and the image itself survive a
// reset or power-off.
void VirtualCard::ResetState()
{
    current_.clear();
    environment_.reset();
    verified_.clear();
    chain_.reset();
    pending_.clear();
    pendingSw_ = kOk;
    channelEnvironment_.reset();
    challenge_.clear();
    session_.reset();
    rootSelected_ = false;
    booted_ = false;
    pendingLoad_.reset();
}

namespace {

constexpr std::size_t kShortAnswer = 256;

// Classes 00-1F and 80-9F mark secure messaging with the bits 0C.
bool IsSecureMessagingClass(std::uint8_t cla)
{
    // For example 0C, 8C and 1C (chaining plus secure messaging) qualify, while FF fails because
    // its 60 bits are set and 00 fails because no 0C bit is set.
    return (cla & 0x60) == 0 && (cla & 0x0C) != 0;
}

std::uint16_t MoreAvailable(std::size_t left)
{
    // Sixty-one with a count: 20 bytes left give 6114, while 256 or more give 6100.
    return static_cast<std::uint16_t>(0x6100 | (left >= 256 ? 0 : left));
}

} // namespace

Bytes VirtualCard::Transmit(const Bytes& raw)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Every call counts, including those to an unpowered card, malformed ones and GET RESPONSE.
    ++commandCount_;
    auto wire = [](Reply r) {
        r.data.push_back(static_cast<std::uint8_t>(r.sw >> 8));
        r.data.push_back(static_cast<std::uint8_t>(r.sw));
        return r.data;
    };
    if (!powered_)
        return wire(Sw(kNoPreciseDiagnosis));
    // Extended lengths are accepted only from the second generation on.
    auto parsed = ParseCommandApdu(raw, image_.generation >= 2);
    if (!parsed) {
        session_.reset(); // answered plain, so the host's counter is off step
        return wire(Sw(kWrongLength));
    }
    // GET RESPONSE (class 00 or 10) is served before anything else, so it neither drops the
    // pending data, nor counts as protected, nor ends a session.
    if ((parsed->cla & ~0x10) == 0x00 && parsed->ins == 0xC0)
        return wire(GetResponse(*parsed));
    // Any other command discards answer data the host never collected.
    pending_.clear();

    // The command's own Le bounds the answer; Answer may raise it for protected answers before
    // Split uses it.
    std::size_t limit = parsed->Expected();
    Reply r;
    try {
        r = Answer(std::move(*parsed), limit);
    } catch (const std::exception&) {
        // OpenSSL refused an operation: no precise diagnosis, and no session
        // is trusted after it.
        session_.reset();
        r = Sw(kNoPreciseDiagnosis);
    }
    return wire(Split(std::move(r), limit));
}

VirtualCard::Reply VirtualCard::GetResponse(const Command& c)
{
    // An empty buffer is reported before wrong P1/P2 are checked.
    if (pending_.empty() || c.p1 != 0 || c.p2 != 0)
        return Sw(pending_.empty() ? kConditionsNotSatisfied : kWrongP1P2);
    Reply r;
    // With 300 bytes pending and 256 expected, 256 go out and 44 stay, so the status word becomes
    // 612C.
    std::size_t n = std::min(c.Expected(), pending_.size());
    r.data.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    // Only the last piece carries the status word of the answer that was split.
    r.sw = pending_.empty() ? pendingSw_ : MoreAvailable(pending_.size());
    return r;
}

VirtualCard::Reply VirtualCard::Split(Reply r, std::size_t limit)
{
    if (r.data.size() <= limit)
        return r;
    // For a 300-byte answer with limit 256, bytes 256 to 299 wait for GET RESPONSE and the first
    // answer ends in 612C.
    pending_.assign(r.data.begin() + static_cast<std::ptrdiff_t>(limit), r.data.end());
    pendingSw_ = r.sw;
    r.data.resize(limit);
    r.sw = MoreAvailable(pending_.size());
    return r;
}

VirtualCard::Reply VirtualCard::Answer(Command c, std::size_t& limit)
{
    // Reader-level commands (class FF) pass beside the applet's session.
    if (c.cla == 0xFF)
        return Dispatch(c);
    // A plain command ends any running session before it is processed.
    if (!IsSecureMessagingClass(c.cla)) {
        session_.reset();
        return Process(c);
    }
    // Counted before checking, so refused protected commands are included.
    ++protectedCount_;
    // Without a session every protected command is refused with this status and the chain is
    // dropped.
    std::uint16_t refusal = kSmNotSupported;
    std::optional<Command> plain;
    if (session_)
        plain = session_->UnwrapCommand(c, refusal);
    if (!plain) {
        session_.reset();
        chain_.reset();
        return Sw(refusal);
    }
    // The session that opened the command protects its answer, also when
    // the command (a new MUTUAL AUTHENTICATE) has replaced it.
    const auto protection = session_;
    // The outer Le does not size a protected answer; 256 bytes go at once.
    limit = kShortAnswer;
    // Unwrapped commands still go through chaining, so a protected chained piece is answered with
    // a protected 9000.
    Reply r = Process(*plain);
    // The fault is taken only by an answer that gets this far; a refused or plain command leaves
    // it armed for the next protected answer.
    const AnswerFault fault = spoil_;
    spoil_ = AnswerFault::None;
    if (fault == AnswerFault::None) {
        r.data = protection->WrapResponse(plain->ins, r.data, r.sw);
        return r;
    }
    return Spoiled(*protection, fault, plain->ins, std::move(r));
}

void VirtualCard::SpoilNextAnswer(AnswerFault fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    spoil_ = fault;
}

VirtualCard::Reply VirtualCard::Spoiled(SmSession& protection, AnswerFault fault, std::uint8_t ins, Reply r)
{
    // PlainSuccess also ends the card's session, so the host's next protected command is refused.
    if (fault == AnswerFault::PlainSuccess) {
        session_.reset();
        return Sw(kOk);
    }
    if (fault == AnswerFault::WrongPadding) {
        // Fill bytes of 01 (a whole block of them when the data fill their
        // last block): no 80 00.. ends the plain text.
        const std::size_t block = image_.generation >= 2 ? 16 : 8;
        Bytes blocks = r.data;
        do
            blocks.push_back(0x01);
        while (blocks.size() % block != 0);
        Bytes value = protection.EncryptForNextAnswer(blocks);
        // An even INS puts the cryptogram in DO 87 behind a leading 01 byte, while an odd INS puts
        // it in DO 85 without that byte.
        if ((ins & 0x01) == 0)
            value.insert(value.begin(), 0x01);
        Bytes objects;
        AppendTlv(objects, ins & 0x01 ? 0x85 : 0x87, value);
        AppendTlv(objects, 0x99, U16(r.sw));
        r.data = protection.Seal(objects);
        return r;
    }
    r.data = protection.WrapResponse(ins, r.data, r.sw);
    switch (fault) {
    // Flips the low bit of the answer's last byte.
    case AnswerFault::WrongMac: r.data.back() ^= 0x01; break;
    // Drops the last ten bytes, which with an eight-byte MAC are the whole DO 8E.
    case AnswerFault::MissingMac: r.data.resize(r.data.size() - 10); break;
    case AnswerFault::Truncated: r.data.resize(r.data.size() / 2); break;
    default: break;
    }
    return r;
}

VirtualCard::Reply VirtualCard::Process(Command& c)
{
    // Only the interindustry-structured classes (00-1F, 80-9F) carry the chaining bit.
    bool chainable = (c.cla & 0x60) == 0;
    // The chaining bit 10 is stripped so that the pieces of a chain compare with the same class.
    std::uint8_t baseCla = chainable ? (c.cla & ~0x10) : c.cla;
    if (chainable && (c.cla & 0x10)) {
        // A piece whose header differs from the open chain drops the whole chain.
        if (chain_ && (chain_->cla != baseCla || chain_->ins != c.ins || chain_->p1 != c.p1 || chain_->p2 != c.p2)) {
            chain_.reset();
            return Sw(kLastOfChainExpected);
        }
        if (!chain_)
            chain_ = Chain{baseCla, c.ins, c.p1, c.p2, {}};
        chain_->data.insert(chain_->data.end(), c.data.begin(), c.data.end());
        // Intermediate pieces are only collected and acknowledged; nothing is dispatched until the
        // piece without the bit arrives.
        return Sw(kOk);
    }
    if (chain_) {
        bool same = chain_->cla == baseCla && chain_->ins == c.ins && chain_->p1 == c.p1 && chain_->p2 == c.p2;
        Bytes collected = std::move(chain_->data);
        chain_.reset();
        // A final piece with another header throws the collected data away rather than dispatching
        // it.
        if (!same)
            return Sw(kLastOfChainExpected);
        collected.insert(collected.end(), c.data.begin(), c.data.end());
        c.data = std::move(collected);
    }
    return Dispatch(c);
}

void VirtualCard::ObserveCommands(CommandObserver observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

VirtualCard::Reply VirtualCard::Dispatch(const Command& c)
{
    // The observer sees the command after unwrapping and chaining, including reader commands of
    // class FF.
    if (observer_)
        observer_(c);
    if (c.cla == 0xFF) {
        if (c.ins == 0xCA)
            return GetUid(c);
        return Sw(kInsNotSupported);
    }
    if (image_.chip) {
        // LOAD commands follow one another; anything else ends a load.
        if (c.cla != 0x80 || c.ins != 0xE8)
            pendingLoad_.reset();
        if (c.cla == 0x00 && c.ins == 0xA4 && c.p1 == 0x04)
            if (auto selected = ChipSelect(c))
                return *selected;
        // Until the applet is selected, the chip's boot loader or card manager answers instead of
        // the applet.
        if (!AppletSelected())
            return ChipCommand(c);
    }
    if (c.cla == 0x80) {
        // Without an installed applet, class 80 commands get a wrong-length status.
        if (image_.appletStatus == kNotInstalled)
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
    case 0x2C: return ResetRetryCounter(c);
    // P1 C1 sets the channel environment for MUTUAL AUTHENTICATE; every other P1 sets the security
    // environment.
    case 0x22: return c.p1 == 0xC1 ? ManageChannelEnvironment(c) : ManageSecurityEnvironment(c);
    case 0x82: return MutualAuthenticate(c);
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
    const std::uint8_t status = c.data[0];
    // The command cannot uninstall the applet, nor name a state it does not know.
    if (status == kNotInstalled || status > kLocked)
        return Sw(kWrongData);
    // An installed applet only becomes configured; a configured one never
    // goes back to the installed state. Past configuration the states
    // personalised, activated and locked follow the issuer's operations
    // (activation, lock and unlock) in either direction.
    const std::uint8_t current = image_.appletStatus;
    // For example installed to personalised is refused and configured to installed is refused,
    // while installed to installed is accepted and changes nothing.
    if ((current == kInstalled && status != kInstalled && status != kConfigured)
        || (current >= kConfigured && status == kInstalled))
        return Sw(kConditionsNotSatisfied);
    image_.appletStatus = status;
    return Sw(kOk);
}

VirtualCard::Reply VirtualCard::AppletVersion(const Command& c)
{
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    Reply r;
    // Layout: the count of version numbers, each number as two bytes, then the text; versions 1
    // and 2 with text "x" give 02 0001 0002 78.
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
    // An image without a UID refuses GET DATA for it, so the host can tell that it has no UID.
    if (image_.uid.empty())
        return Sw(kFunctionNotSupported);
    return Reply{image_.uid, kOk};
}

VirtualCard::Reply VirtualCard::GetChallenge(const Command& c)
{
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    // An absent or zero Le gives 8 random bytes; any other Le gives that many bytes.
    std::size_t n = (!c.le || *c.le == 0) ? 8 : *c.le;
    Reply r{Bytes(n), kOk};
    RAND_bytes(r.data.data(), static_cast<int>(n));
    challenge_ = r.data; // for the next MUTUAL AUTHENTICATE
    return r;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
