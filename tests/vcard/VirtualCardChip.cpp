// The chip beneath the applet: what it selects at start, its answer to
// reset, and its boot loader (root applet SELECT with the transport key,
// BOOT, writes of its configuration, PROTECT, FUSE).
#include "tests/vcard/VirtualCard.h"

#include "tests/vcard/AppletCodes.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

namespace {

constexpr std::uint8_t kDefaultSelected = 0x04; // privilege: the application the card selects at start
constexpr std::uint8_t kMostAtrBytes = 15;      // of a count-prefixed answer-to-reset setting

// An ATR cut into its parts: TS, T0 and the interface bytes; the historical
// bytes; and whether a check byte ends it (some protocol other than T=0).
struct AtrParts {
    Bytes head;
    Bytes historical;
    bool checked = false;
};

std::optional<AtrParts> SplitAtr(const Bytes& atr)
{
    if (atr.size() < 2)
        return std::nullopt;
    AtrParts parts;
    std::size_t pos = 2;
    std::uint8_t indicator = atr[1];
    for (;;) {
        pos += static_cast<std::size_t>(((indicator >> 4) & 1) + ((indicator >> 5) & 1) + ((indicator >> 6) & 1));
        if ((indicator & 0x80) == 0)
            break;
        if (pos >= atr.size())
            return std::nullopt;
        indicator = atr[pos++];
        parts.checked = parts.checked || (indicator & 0x0F) != 0;
    }
    const std::size_t count = atr[1] & 0x0F;
    if (pos + count + (parts.checked ? 1 : 0) != atr.size())
        return std::nullopt;
    parts.head.assign(atr.begin(), atr.begin() + static_cast<std::ptrdiff_t>(pos));
    parts.historical.assign(atr.begin() + static_cast<std::ptrdiff_t>(pos),
                            atr.begin() + static_cast<std::ptrdiff_t>(pos + count));
    return parts;
}

// The factory ATR with the historical bytes of a boot-loader setting (count
// byte and area); T0 names their number and the check byte is computed anew.
Bytes AtrWithHistoricalBytes(const Bytes& factory, const Bytes& setting)
{
    auto parts = SplitAtr(factory);
    if (setting.empty() || !parts || setting[0] > kMostAtrBytes)
        return factory;
    Bytes atr = parts->head;
    atr[1] = static_cast<std::uint8_t>((atr[1] & 0xF0) | setting[0]);
    atr.insert(atr.end(), setting.begin() + 1, setting.begin() + 1 + setting[0]);
    if (parts->checked) {
        std::uint8_t check = 0;
        for (std::size_t i = 1; i < atr.size(); ++i)
            check ^= atr[i];
        atr.push_back(check);
    }
    return atr;
}

// The blocks of the boot loader's configuration memory by their address
// (CLA, P1 and P2 of the write command), 16 bytes each; the answer-to-reset
// settings are a count byte followed by a 15-byte area.
struct Block {
    std::uint16_t address;
    Bytes ChipState::*setting; // null for a card-manager key
    std::size_t key;
};

const Block kBlocks[] = {
    {0x02FA, &ChipState::coldIo, 0},         {0x030A, &ChipState::coldHistorical, 0},
    {0x031D, &ChipState::warmIo, 0},         {0x032D, &ChipState::warmHistorical, 0},
    {0x05B6, nullptr, 0},                    {0x05E6, nullptr, 1},
    {0x0616, nullptr, 2},
};
constexpr std::size_t kBlockSize = 16;

} // namespace

void VirtualCard::StartSession(bool cold)
{
    ResetState();
    if (!image_.chip) {
        atr_ = image_.atr;
        appletSelected_ = true;
        return;
    }
    const ChipState& chip = *image_.chip;
    atr_ = AtrWithHistoricalBytes(image_.atr, cold ? chip.coldHistorical : chip.warmHistorical);
    systemRunning_ = chip.isProtected;
    // The card manager is selected unless the applet is the default
    // application, or the card manager is gone and only the applet is left.
    const bool installed = systemRunning_ && !chip.instance.empty();
    const bool byDefault = !chip.instancePrivileges.empty() && (chip.instancePrivileges[0] & kDefaultSelected) != 0;
    appletSelected_ = installed && (byDefault || chip.cardManagerDisabled);
}

bool VirtualCard::AppletSelected() const
{
    return appletSelected_ && image_.appletStatus != kNotInstalled;
}

void VirtualCard::EnterBootLoader()
{
    rootSelected_ = true;
    booted_ = false;
    appletSelected_ = false;
}

std::optional<VirtualCard::Reply> VirtualCard::ChipSelect(const Command& c)
{
    if (c.p2 != 0x00 && c.p2 != 0x0C)
        return AppletSelected() ? std::nullopt : std::optional<Reply>(Sw(kWrongP1P2));
    const ChipState& chip = *image_.chip;
    const bool transportKey = c.data == chip.transportKey;
    // Before the chip's system runs, the boot loader's root applet answers
    // every selection by name and takes only its transport key.
    if (!systemRunning_ || transportKey) {
        if (chip.fused || !transportKey)
            return Sw(kReferenceDataNotUsable);
        EnterBootLoader();
        return Sw(kOk);
    }
    if (c.data == IssuerSecurityDomain() && !chip.cardManagerDisabled) {
        rootSelected_ = false;
        booted_ = false;
        appletSelected_ = false;
        if (c.p2 == 0x0C)
            return Sw(kOk);
        Bytes fci = EncodeTlv(0x84, c.data);
        AppendTlv(fci, 0xA5, EncodeTlv(0x9F65, {0xFF}));
        return Reply{EncodeTlv(0x6F, fci), kOk};
    }
    if (!chip.instance.empty() && c.data == chip.instance) {
        rootSelected_ = false;
        booted_ = false;
        appletSelected_ = true;
        current_.clear();
        return Sw(kOk);
    }
    if (AppletSelected())
        return std::nullopt;
    return Sw(kFileNotFound);
}

VirtualCard::Reply VirtualCard::ChipCommand(const Command& c)
{
    if (rootSelected_)
        return BootLoaderCommand(c);
    if (systemRunning_ && !image_.chip->cardManagerDisabled)
        return CardManagerCommand(c);
    return NoApplication(c);
}

VirtualCard::Reply VirtualCard::NoApplication(const Command& c)
{
    // The applet's own class finds no applet: 6700, which the host reads as
    // applet status 0.
    if (c.cla == 0x80)
        return Sw(kWrongLength);
    if (c.cla == 0xC0 && c.ins == 0xD6)
        return Sw(kReferenceDataNotUsable); // a write outside a boot session
    if (c.cla != 0x00)
        return Sw(kClaNotSupported);
    return Sw(c.ins == 0xA4 ? kFileNotFound : kConditionsNotSatisfied);
}

VirtualCard::Reply VirtualCard::BootLoaderCommand(const Command& c)
{
    if (c.cla == 0xC0 && c.ins == 0xD6)
        return BootLoaderWrite(c);
    if (c.cla == 0x80)
        return Sw(kWrongLength);
    if (c.cla != 0x00)
        return Sw(kClaNotSupported);
    if (c.ins != 0xF0 && c.ins != 0x10 && c.ins != 0x00)
        return Sw(kInsNotSupported);
    if (c.p1 != 0 || c.p2 != 0)
        return Sw(kWrongP1P2);
    if (!c.data.empty())
        return Sw(kWrongLength);
    ChipState& chip = *image_.chip;
    switch (c.ins) {
    case 0xF0: // BOOT
        booted_ = true;
        return Sw(kOk);
    case 0x10: // PROTECT: the chip's system starts at the next reset
        if (!booted_)
            return Sw(kConditionsNotSatisfied);
        chip.isProtected = true;
        return Sw(kOk);
    default: // FUSE: the boot loader closes for good
        if (!booted_)
            return Sw(kConditionsNotSatisfied);
        chip.fused = true;
        rootSelected_ = false;
        booted_ = false;
        return Sw(kOk);
    }
}

VirtualCard::Reply VirtualCard::BootLoaderWrite(const Command& c)
{
    if (!booted_)
        return Sw(kReferenceDataNotUsable);
    const std::uint16_t address = static_cast<std::uint16_t>(c.p1 << 8 | c.p2);
    const Block* block = nullptr;
    for (const auto& b : kBlocks)
        if (address >= b.address && address < b.address + kBlockSize)
            block = &b;
    if (block == nullptr)
        return Sw(kReferenceDataNotUsable);
    const std::size_t offset = address - block->address;
    if (c.data.size() > kBlockSize - offset)
        return Sw(kReferenceDataNotUsable);
    ChipState& chip = *image_.chip;
    Bytes& memory = block->setting != nullptr ? chip.*(block->setting) : chip.cardManagerKeys[block->key];
    if (block->setting != nullptr && offset == 0 && !c.data.empty() && c.data[0] > kMostAtrBytes)
        return Sw(kWrongData);
    if (memory.empty()) {
        // A setting starts from what the chip answers without it.
        memory.assign(kBlockSize, 0);
        if (block->setting == &ChipState::coldHistorical || block->setting == &ChipState::warmHistorical)
            if (auto parts = SplitAtr(image_.atr)) {
                memory[0] = static_cast<std::uint8_t>(parts->historical.size());
                std::copy(parts->historical.begin(), parts->historical.end(), memory.begin() + 1);
            }
    }
    std::copy(c.data.begin(), c.data.end(), memory.begin() + static_cast<std::ptrdiff_t>(offset));
    return Sw(kOk);
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
