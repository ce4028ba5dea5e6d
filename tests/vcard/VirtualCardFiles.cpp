// The file system: SELECT, READ/UPDATE BINARY, CREATE and DELETE FILE.
#include "tests/vcard/VirtualCard.h"

#include "tests/vcard/AppletCodes.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal::Vcard {

using namespace Applet;

// Walks the path from the MF one identifier at a time, taking the child whose fid matches at each
// step. An empty path gives the MF, and any missing step gives null. The pointer points into a
// children vector, so a later push_back or erase in that folder can move it; it should not be held
// across CreateFile or DeleteFile.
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

// Copies the path before Current(). If the selection is an EF, its folder is the path minus the
// last fid; if it is a folder, the path stays as is. For example, {D000, D003} with D003 an EF
// gives {D000}.
std::vector<std::uint16_t> VirtualCard::CurrentFolderPath()
{
    auto path = current_;
    auto node = Current();
    if (!node->IsFolder() && !path.empty())
        path.pop_back();
    return path;
}

// Size (80) is written only for non-folders, and the short identifier (88) only when nonzero.
// Access rules go inside A1 as 8C, and everything is wrapped in 62.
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

// P2 0C answers 9000 alone, while 00 and 04 also return the FCP. The selection changes only when
// the target resolves, so a failed SELECT keeps the old one.
VirtualCard::Reply VirtualCard::Select(const Command& c)
{
    if (c.p2 != 0x0C && c.p2 != 0x04 && c.p2 != 0x00)
        return Sw(kWrongP1P2);
    std::vector<std::uint16_t> target;
    switch (c.p1) {
    case 0x00: // by file identifier: MF, or a file of the current folder
        // Empty data or 3F00 leaves the target empty, which Resolve reads as the MF.
        if (c.data.empty() || (c.data.size() == 2 && c.data[0] == 0x3F && c.data[1] == 0x00))
            break;
        if (c.data.size() != 2)
            return Sw(kWrongData);
        // A bare fid is looked up in the current folder. For example, current {D000, D003} with
        // data 01 02 gives target {D000, 0102}.
        target = CurrentFolderPath();
        target.push_back(static_cast<std::uint16_t>((c.data[0] << 8) | c.data[1]));
        break;
    case 0x04: { // by application name
        // Selecting by name only resets the selection to the MF. It answers without an FCP
        // whatever P2 asks.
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
    // For example, P1 83 and P2 10 give sfi 3, which matches a child stored as 18, at offset 16. A
    // match also becomes the current file.
    if (c.p1 & 0x80) { // short file identifier in P1, offset in P2; the FCP keeps it in bits 8 to 4
        std::uint8_t sfi = c.p1 & 0x1F;
        auto folderPath = CurrentFolderPath();
        auto folder = Resolve(folderPath);
        for (auto& child : folder->children) {
            // An SFI of 0 never matches, and folders are skipped even if they carry one.
            if (sfi != 0 && (child.sfi >> 3) == sfi && !child.IsFolder()) {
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
    // With bit 8 of P1 clear, the offset is 15 bits, at most 7FFF.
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
    // Reading at the very end is refused except on an empty file, where offset 0 returns no bytes.
    if (offset > size || (offset == size && size > 0))
        return Sw(kWrongOffset);
    std::size_t wanted = c.Expected();
    std::size_t available = size - offset;
    // For example, with size 10, offset 4 and 8 expected, 6 bytes come back with end-of-file
    // status.
    std::size_t n = std::min(wanted, available);
    Reply r{Bytes(file->body.begin() + static_cast<std::ptrdiff_t>(offset),
                  file->body.begin() + static_cast<std::ptrdiff_t>(offset + n)),
            n < wanted ? kEndOfFile : kOk};
    return r;
}

// The offset comes from tag 54 in the data, not from P1 and P2, and it always reads the current
// file, never one named by SFI.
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
    std::size_t wanted = c.Expected();
    // Reserves room for the 53 tag and its length inside the expected length: three bytes when
    // more than 130 are expected, two otherwise, and nothing when 2 or fewer are expected.
    std::size_t room = wanted > 130 ? wanted - 3 : (wanted > 2 ? wanted - 2 : 0);
    std::size_t n = std::min(room, size - offset);
    Bytes content(file->body.begin() + static_cast<std::ptrdiff_t>(offset),
                  file->body.begin() + static_cast<std::ptrdiff_t>(offset + n));
    auto encoded = EncodeTlv(0x53, content);
    // End-of-file is reported whenever the wrapped answer is shorter than what was asked.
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
    // Writes stay inside the existing body, which never grows. For example, with size 10, offset 8
    // and 3 bytes, 11 exceeds 10 and the result is kNoSpace.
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
    auto fcp = SoleTemplate(c.data, 0x62);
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
    // Only transparent EFs and dedicated files can be created.
    if (file.descriptor != kTransparentEf && file.descriptor != kDedicatedFile)
        return Sw(kWrongData);
    if (file.fid == 0x3FFF || file.fid == 0xFFFF) // reserved identifiers
        return Sw(kWrongData);
    if (!file.IsFolder()) {
        auto size = FindTlv(*fcp, 0x80);
        if (size == nullptr || size->value.size() != 2)
            return Sw(kWrongData);
        std::size_t n = (static_cast<std::size_t>(size->value[0]) << 8) | size->value[1];
        // With an image memory limit, FileBytes() plus the new size must fit it. The cap of 7FFF
        // is checked first.
        if (n > 0x7FFF || (image_.memory && image_.FileBytes() + n > *image_.memory))
            return Sw(kNoSpace);
        file.body.assign(n, 0);
        // 88 empty: no short identifier; else the identifier in bits 8 to 4.
        if (auto sfi = FindTlv(*fcp, 0x88); sfi != nullptr && !sfi->value.empty()) {
            // The three low bits must be zero because the SFI sits in bits 8 to 4, as EfForAccess
            // shifts it.
            if (sfi->value.size() != 1 || (sfi->value[0] & 0x07) != 0)
                return Sw(kWrongData);
            file.sfi = sfi->value[0];
        }
    }
    if (file.fid == 0x3F00)
        return Sw(kFileExists);
    auto folderPath = CurrentFolderPath();
    auto folder = Resolve(folderPath);
    // A child may not share the fid of its own folder.
    if (folder->fid == file.fid)
        return Sw(kFileExists);
    for (const auto& child : folder->children)
        if (child.fid == file.fid || (file.sfi != 0 && child.sfi == file.sfi))
            return Sw(kFileExists);
    // The new file becomes the current selection. Its fid is read from back() because file was
    // moved.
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
    // With no data, the current selection is deleted. With a fid, a sibling in the current folder
    // is deleted, and it must exist.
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
    // Removes every sibling with that fid, along with any subtree under it.
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [fid](const CardFile& f) { return f.fid == fid; }),
                   siblings.end());
    // The selection falls back to the parent folder.
    current_ = target;
    return Sw(kOk);
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
