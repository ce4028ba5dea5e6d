#include "tests/vcard/LoadFile.h"

#include <algorithm>
#include <map>

namespace Dov::Ziruvorozo::Terminal::Vcard {

namespace {

constexpr std::uint8_t kLoadFileDataBlock = 0xC4;
constexpr std::size_t kShortestAid = 5;
constexpr std::size_t kLongestAid = 16;

// A cursor over one component's content that never reads past its end.
class Reader {
public:
    explicit Reader(const Bytes& data) : data_(data) {}

    bool Byte(std::uint8_t& out)
    {
        if (pos_ >= data_.size())
            return false;
        out = data_[pos_++];
        return true;
    }
    bool Take(std::size_t n, Bytes& out)
    {
        if (data_.size() - pos_ < n)
            return false;
        out.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_), data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return true;
    }
    bool Skip(std::size_t n)
    {
        Bytes ignored;
        return Take(n, ignored);
    }
    // A length byte followed by an AID of 5 to 16 bytes.
    bool Aid(Bytes& out)
    {
        std::uint8_t length = 0;
        return Byte(length) && length >= kShortestAid && length <= kLongestAid && Take(length, out);
    }
    bool AtEnd() const { return pos_ == data_.size(); }

private:
    const Bytes& data_;
    std::size_t pos_ = 0;
};

// u4 magic, u1 minor and u1 major format version, u1 flags, then the
// package: u1 minor, u1 major, its AID (and, in later formats, its name).
std::optional<Bytes> HeaderPackageAid(const Bytes& header)
{
    Reader r(header);
    Bytes magic;
    std::uint8_t minor = 0, major = 0, flags = 0, packageMinor = 0, packageMajor = 0;
    Bytes aid;
    if (!r.Take(4, magic) || magic != Bytes{0xDE, 0xCA, 0xFF, 0xED} || !r.Byte(minor) || !r.Byte(major) || major != 2
        || !r.Byte(flags) || !r.Byte(packageMinor) || !r.Byte(packageMajor) || !r.Aid(aid))
        return std::nullopt;
    return aid;
}

// u1 count, then per package u1 minor, u1 major and its AID.
std::optional<std::vector<Bytes>> ImportedPackages(const Bytes& component)
{
    Reader r(component);
    std::uint8_t count = 0;
    if (!r.Byte(count))
        return std::nullopt;
    std::vector<Bytes> packages(count);
    for (auto& aid : packages)
        if (!r.Skip(2) || !r.Aid(aid))
            return std::nullopt;
    if (!r.AtEnd())
        return std::nullopt;
    return packages;
}

// u1 count (at least one), then per module its AID and a u2 install method offset.
std::optional<std::vector<Bytes>> DeclaredApplets(const Bytes& component)
{
    Reader r(component);
    std::uint8_t count = 0;
    if (!r.Byte(count) || count == 0)
        return std::nullopt;
    std::vector<Bytes> applets(count);
    for (auto& aid : applets)
        if (!r.Aid(aid) || !r.Skip(2))
            return std::nullopt;
    if (!r.AtEnd())
        return std::nullopt;
    return applets;
}

} // namespace

const std::vector<std::uint8_t>& LoadFileOrder()
{
    using namespace CapComponent;
    static const std::vector<std::uint8_t> order = {kHeader, kDirectory,   kImport,       kApplet,       kClass,
                                                    kMethod, kStaticField, kExport,       kConstantPool, kReferenceLocation};
    return order;
}

std::optional<LoadFileSummary> ReadLoadFile(const Bytes& dataBlock)
{
    std::size_t pos = 0;
    if (dataBlock.empty() || dataBlock[pos++] != kLoadFileDataBlock)
        return std::nullopt;
    const auto length = ReadLength(dataBlock, pos);
    if (!length || *length != dataBlock.size() - pos)
        return std::nullopt;

    std::map<std::uint8_t, Bytes> components;
    const auto& order = LoadFileOrder();
    auto expected = order.begin();
    while (pos < dataBlock.size()) {
        if (dataBlock.size() - pos < 3)
            return std::nullopt;
        const std::uint8_t tag = dataBlock[pos];
        const std::size_t size = static_cast<std::size_t>(dataBlock[pos + 1] << 8 | dataBlock[pos + 2]);
        pos += 3;
        if (dataBlock.size() - pos < size)
            return std::nullopt;
        // Each component once, none before one that the order puts ahead of it.
        expected = std::find(expected, order.end(), tag);
        if (expected == order.end())
            return std::nullopt;
        ++expected;
        components[tag].assign(dataBlock.begin() + static_cast<std::ptrdiff_t>(pos),
                               dataBlock.begin() + static_cast<std::ptrdiff_t>(pos + size));
        pos += size;
    }
    for (auto tag : order)
        if (tag != CapComponent::kApplet && tag != CapComponent::kExport && components.count(tag) == 0)
            return std::nullopt;

    LoadFileSummary summary;
    auto aid = HeaderPackageAid(components[CapComponent::kHeader]);
    auto imports = ImportedPackages(components[CapComponent::kImport]);
    if (!aid || !imports)
        return std::nullopt;
    summary.packageAid = *aid;
    summary.imports = *imports;
    if (components.count(CapComponent::kApplet) != 0) {
        auto applets = DeclaredApplets(components[CapComponent::kApplet]);
        if (!applets)
            return std::nullopt;
        summary.applets = *applets;
    }
    return summary;
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
