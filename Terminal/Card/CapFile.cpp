/*
 * Turns a CAP archive into a Java Card load-file image. ReadArchive reads the whole file into
 * memory. LocalEntries walks the ZIP local headers from offset zero and records each entry's base
 * name, data position, size and storage method. CapImage then concatenates the data of matching
 * entries, component by component, in the fixed Components order. The image is limited to 65535
 * bytes, and an empty image is refused.
 */
#include "Terminal/Card/CapFile.h"

#include "Terminal/Foundation/TerminalException.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// The components in load order.
constexpr std::array<const char*, 10> Components = {
    "Header.cap", "Directory.cap", "Import.cap",   "Applet.cap",       "Class.cap",
    "Method.cap", "StaticField.cap", "Export.cap", "ConstantPool.cap", "RefLocation.cap",
};

// ZIP local file header: fixed part and the fields read from it.
constexpr std::uint32_t LocalHeaderSignature = 0x04034B50;
// Offsets below count from the start of a local header, which takes 30 bytes before the entry's
// name; all fields are little-endian.
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t FlagsOffset = 6;
constexpr std::size_t MethodOffset = 8;
constexpr std::size_t CompressedSizeOffset = 18;
constexpr std::size_t NameLengthOffset = 26;
constexpr std::size_t ExtraLengthOffset = 28;
// General-purpose flag: sizes and CRC follow the data in a descriptor.
constexpr std::uint16_t DataDescriptorFlag = 0x0008;
constexpr std::uint16_t MethodStored = 0;

// Checked after each appended entry, so 65535 bytes pass and 65536 throw.
constexpr std::size_t MaxImageSize = 0xFFFF;

using Archive = std::vector<std::uint8_t>;

// Little-endian read: bytes 1E 00 give 30. The caller keeps at + 1 inside the archive.
std::uint16_t Read16(const Archive& archive, std::size_t at)
{
    return static_cast<std::uint16_t>(archive[at] | archive[at + 1] << 8);
}

// Bytes 50 4B 03 04 give 0x04034B50, the local-header signature.
std::uint32_t Read32(const Archive& archive, std::size_t at)
{
    return static_cast<std::uint32_t>(archive[at]) | static_cast<std::uint32_t>(archive[at + 1]) << 8 |
           static_cast<std::uint32_t>(archive[at + 2]) << 16 | static_cast<std::uint32_t>(archive[at + 3]) << 24;
}

[[noreturn]] void NotACapFile()
{
    throw TerminalException(ErrorCode::InternalError, "Loaded file is not a CAP file.");
}

struct Entry {
    std::string baseName;
    std::size_t dataOffset = 0;
    std::size_t dataSize = 0;
    bool stored = true;
};

// The local entries from the start of the archive up to the first position
// that holds no local header (normally the central directory).
std::vector<Entry> LocalEntries(const Archive& archive)
{
    std::vector<Entry> entries;
    std::size_t at = 0;
    // Stops without error when fewer than four bytes remain or when they are not a local-header
    // signature; at never passes the archive's end, because the checks below bound each entry.
    while (archive.size() - at >= 4 && Read32(archive, at) == LocalHeaderSignature) {
        if (archive.size() - at < LocalHeaderSize)
            NotACapFile();
        const std::uint16_t flags = Read16(archive, at + FlagsOffset);
        // With this flag the header's sizes need not be filled in, so the next header cannot be
        // found; the whole archive is refused even if this entry is no component.
        if ((flags & DataDescriptorFlag) != 0)
            throw TerminalException(ErrorCode::InternalError, "CAP component is compressed.");
        const std::size_t nameLength = Read16(archive, at + NameLengthOffset);
        const std::size_t extraLength = Read16(archive, at + ExtraLengthOffset);
        const std::size_t dataSize = Read32(archive, at + CompressedSizeOffset);
        const std::size_t nameOffset = at + LocalHeaderSize;
        // Comparing against the bytes left, instead of adding to the offset, keeps these checks
        // from wrapping around.
        if (archive.size() - nameOffset < nameLength + extraLength)
            NotACapFile();
        const std::size_t dataOffset = nameOffset + nameLength + extraLength;
        if (archive.size() - dataOffset < dataSize)
            NotACapFile();

        std::string name(archive.begin() + static_cast<std::ptrdiff_t>(nameOffset),
                         archive.begin() + static_cast<std::ptrdiff_t>(nameOffset + nameLength));
        // The folder is dropped: "pkg/javacard/Header.cap" gives "Header.cap".
        const auto slash = name.find_last_of('/');
        Entry entry;
        entry.baseName = slash == std::string::npos ? name : name.substr(slash + 1);
        entry.dataOffset = dataOffset;
        entry.dataSize = dataSize;
        // Any method other than 0 (stored) is only noted here; it is refused later, and only if
        // the entry matches a component.
        entry.stored = Read16(archive, at + MethodOffset) == MethodStored;
        entries.push_back(std::move(entry));
        // The next header starts right after the data, since data descriptors were refused above.
        at = dataOffset + dataSize;
    }
    return entries;
}

bool BeginsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

Archive ReadArchive(const std::string& path)
{
    std::error_code error;
    // The error_code overload reports a missing or unreadable path through OpenFileFailed instead
    // of a filesystem exception.
    if (!std::filesystem::is_regular_file(path, error))
        throw TerminalException(ErrorCode::OpenFileFailed, "Unable to open CAP file.");
    // Opened at the end, so tellg gives the file size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        throw TerminalException(ErrorCode::OpenFileFailed, "Unable to open CAP file.");
    const std::streamoff size = file.tellg();
    if (size < 0)
        throw TerminalException(ErrorCode::OpenFileFailed, "Unable to open CAP file.");
    if (size < 1)
        throw TerminalException(ErrorCode::InternalError, "Unable to load CAP file to memory.");
    Archive archive(static_cast<std::size_t>(size));
    // Back to the start, then the whole file is read in one call.
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(archive.data()), size))
        throw TerminalException(ErrorCode::OpenFileFailed, "Unable to open CAP file.");
    return archive;
}

} // namespace

bytes LoadCap(const std::string& path)
{
    return CapImage(ReadArchive(path));
}

bytes CapImage(const std::vector<std::uint8_t>& archive)
{
    if (archive.empty())
        throw TerminalException(ErrorCode::InternalError, "Unable to load CAP file to memory.");
    if (archive.size() < 2 || archive[0] != 'P' || archive[1] != 'K')
        NotACapFile();

    const std::vector<Entry> entries = LocalEntries(archive);
    bytes image;
    // Components drive the outer loop, so the image follows load order whatever the archive order;
    // entries matching one component keep their archive order.
    for (const char* component : Components) {
        for (const Entry& entry : entries) {
            if (!BeginsWith(entry.baseName, component))
                continue;
            // Compressed data would reach the card as they stand.
            if (!entry.stored)
                throw TerminalException(ErrorCode::InternalError, "CAP component is compressed.");
            const auto first = archive.begin() + static_cast<std::ptrdiff_t>(entry.dataOffset);
            image.insert(image.end(), first, first + static_cast<std::ptrdiff_t>(entry.dataSize));
            if (image.size() > MaxImageSize)
                throw TerminalException(ErrorCode::InternalError, "CAP file is too large.");
        }
    }
    // An empty load file is no package.
    if (image.empty())
        NotACapFile();
    // The image holds only component data, without any ZIP headers or names.
    return image;
}

} // namespace Dov::Ziruvorozo::Terminal
