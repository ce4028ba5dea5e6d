// The chip's card manager (the issuer security domain) once the chip's
// system runs: INSTALL [for load], LOAD, INSTALL [for install and make
// selectable] and the STORE DATA that switches the card manager off. The
// commands come without a secure channel, as the card's issuer sends them.
#include "tests/vcard/VirtualCard.h"

#include "tests/vcard/AppletCodes.h"
#include "tests/vcard/LoadFile.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

namespace {

constexpr std::uint8_t kForLoad = 0x02;
constexpr std::uint8_t kForInstallAndMakeSelectable = 0x0C;
constexpr std::uint8_t kLastBlock = 0x80;
constexpr std::size_t kShortestAid = 5;
constexpr std::size_t kLongestAid = 16;
// C4, a three-byte length and the largest image that length carries.
constexpr std::size_t kLargestLoadFile = 4 + 0xFFFF;
constexpr std::uint16_t kCardManagerDataGroup = 0x0070;
constexpr std::uint32_t kCardManagerState = 0xDF33;
constexpr std::uint8_t kCardManagerOff = 0xFF;
constexpr std::uint32_t kApplicationParameters = 0xC9;

// Length-prefixed fields, exactly `count` of them filling `data`.
std::optional<std::vector<Bytes>> LengthValueFields(const Bytes& data, std::size_t count)
{
    std::vector<Bytes> fields;
    std::size_t pos = 0;
    while (fields.size() < count) {
        if (pos >= data.size() || data.size() - pos - 1 < data[pos])
            return std::nullopt;
        const std::size_t length = data[pos++];
        fields.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    }
    if (pos != data.size())
        return std::nullopt;
    return fields;
}

bool IsAid(const Bytes& aid) { return aid.size() >= kShortestAid && aid.size() <= kLongestAid; }

// Packages of the platform, which every chip carries: the Java Card API and
// the GlobalPlatform API (by their registered application provider).
bool IsPlatformPackage(const Bytes& aid)
{
    static const Bytes javaCard{0xA0, 0x00, 0x00, 0x00, 0x62};
    static const Bytes globalPlatform{0xA0, 0x00, 0x00, 0x01, 0x51};
    return std::equal(javaCard.begin(), javaCard.end(), aid.begin())
        || std::equal(globalPlatform.begin(), globalPlatform.end(), aid.begin());
}

} // namespace

VirtualCard::Reply VirtualCard::CardManagerCommand(const Command& c)
{
    if (c.cla == 0x00)
        return Sw(c.ins == 0xA4 ? kFileNotFound : kInsNotSupported);
    if (c.cla != 0x80)
        return Sw(kClaNotSupported);
    switch (c.ins) {
    case 0xE6:
        if (c.p2 != 0x00)
            return Sw(kWrongP1P2);
        if (c.p1 == kForLoad)
            return InstallForLoad(c);
        if (c.p1 == kForInstallAndMakeSelectable)
            return InstallForInstall(c);
        return Sw(kWrongP1P2);
    case 0xE8: return Load(c);
    case 0xE2: return StoreData(c);
    default: return Sw(kWrongLength); // an applet command, and no applet to answer
    }
}

// Load file AID, security domain AID, load file data block hash, load
// parameters, load token.
VirtualCard::Reply VirtualCard::InstallForLoad(const Command& c)
{
    const auto fields = LengthValueFields(c.data, 5);
    if (!fields || !IsAid((*fields)[0]))
        return Sw(kWrongData);
    const Bytes& domain = (*fields)[1];
    if (!domain.empty() && domain != IssuerSecurityDomain())
        return Sw(kReferenceNotFound);
    if (image_.chip->FindPackage((*fields)[0]) != nullptr)
        return Sw(kWrongData);
    pendingLoad_ = PendingLoad{(*fields)[0], {}, 0};
    return Sw(kOk);
}

VirtualCard::Reply VirtualCard::Load(const Command& c)
{
    if (!pendingLoad_)
        return Sw(kConditionsNotSatisfied);
    // A block out of place ends the load; nothing of it is kept.
    PendingLoad& load = *pendingLoad_;
    if ((c.p1 != 0x00 && c.p1 != kLastBlock) || c.p2 != load.nextBlock) {
        pendingLoad_.reset();
        return Sw(kWrongP1P2);
    }
    if (c.data.size() > kLargestLoadFile - load.data.size()) {
        pendingLoad_.reset();
        return Sw(kNoSpace);
    }
    load.data.insert(load.data.end(), c.data.begin(), c.data.end());
    ++load.nextBlock;
    if (c.p1 != kLastBlock)
        return Sw(kOk);

    const PendingLoad done = std::move(load);
    pendingLoad_.reset();
    const auto summary = ReadLoadFile(done.data);
    if (!summary || summary->packageAid != done.aid)
        return Sw(kWrongData);
    ChipState& chip = *image_.chip;
    for (const auto& imported : summary->imports)
        if (imported == done.aid || (!IsPlatformPackage(imported) && chip.FindPackage(imported) == nullptr))
            return Sw(kReferenceNotFound);
    chip.packages.push_back({done.aid, summary->applets});
    return Sw(kOk);
}

// Executable load file AID, executable module AID, application AID,
// privileges, install parameters (C9 with the application's own), install
// token.
VirtualCard::Reply VirtualCard::InstallForInstall(const Command& c)
{
    const auto fields = LengthValueFields(c.data, 6);
    if (!fields)
        return Sw(kWrongData);
    const Bytes& packageAid = (*fields)[0];
    const Bytes& module = (*fields)[1];
    const Bytes& instance = (*fields)[2];
    const Bytes& privileges = (*fields)[3];
    const auto parameters = ParseTlvs((*fields)[4]);
    if (!IsAid(instance) || (privileges.size() != 1 && privileges.size() != 3) || !parameters
        || FindTlv(*parameters, kApplicationParameters) == nullptr || !(*fields)[5].empty())
        return Sw(kWrongData);
    ChipState& chip = *image_.chip;
    const ChipPackage* package = chip.FindPackage(packageAid);
    if (package == nullptr || std::find(package->applets.begin(), package->applets.end(), module) == package->applets.end())
        return Sw(kReferenceNotFound);
    // The chip runs the applet of one package, once.
    if (packageAid != chip.appletPackage)
        return Sw(kWrongData);
    if (!chip.instance.empty())
        return Sw(kConditionsNotSatisfied);
    chip.instance = instance;
    chip.instancePrivileges = privileges;
    image_.appletStatus = kInstalled;
    image_.applications.push_back(instance);
    return Sw(kOk);
}

// One block of data groups: 00 70 { DF33 01 FF } switches the card manager off.
VirtualCard::Reply VirtualCard::StoreData(const Command& c)
{
    if (c.p1 != kLastBlock || c.p2 != 0x00)
        return Sw(kWrongP1P2);
    ChipState& chip = *image_.chip;
    if (chip.instance.empty())
        return Sw(kConditionsNotSatisfied); // nothing would be left to select
    const Bytes& d = c.data;
    if (d.size() < 3 || d[2] != d.size() - 3)
        return Sw(kWrongData);
    if ((d[0] << 8 | d[1]) != kCardManagerDataGroup)
        return Sw(kReferenceNotFound);
    const auto content = ParseTlvs(Bytes(d.begin() + 3, d.end()));
    if (!content || content->size() != 1 || (*content)[0].tag != kCardManagerState
        || (*content)[0].value != Bytes{kCardManagerOff})
        return Sw(kWrongData);
    chip.cardManagerDisabled = true;
    return Sw(kOk);
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
