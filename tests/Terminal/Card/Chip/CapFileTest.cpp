// The CAP reader on archives made here: components found in any folder and
// put in load order, the descriptor and debug components left out, and the
// archives it must refuse rather than hand a wrong image to the card.
#include "Terminal/Card/CapFile.h"

#include "tests/Terminal/Support/CapArchive.h"
#include "tests/Terminal/Support/CatchTerminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using Testing::CatchTerminal;
using Testing::Octets;
using Testing::ZipEntry;

// The package AID passed to the test archive builder, together with the folder quvc/filesystem.
const Octets Aid = Testing::AsciiBytes("quvcfilesystem");

// Both Hex overloads render images as text so a mismatch prints both sides readably; this one
// first copies the Octets into bytes.
std::string Hex(const Octets& data)
{
    return ToString(bytes(data.begin(), data.end()), Encoding::Hex);
}

std::string Hex(const bytes& data)
{
    return ToString(data, Encoding::Hex);
}

// Concatenates component bytes in the given order to state an expected image.
Octets Join(std::initializer_list<Octets> parts)
{
    Octets out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Makes a stored entry: no extra field, compression method 0 and general-purpose flags 0.
ZipEntry Entry(const std::string& name, Octets data)
{
    return ZipEntry{name, std::move(data), {}, 0, 0};
}

// A file the test writes and removes again; test cases run side by side in
// processes of their own, so the name carries the process.
class TempFile {
public:
    // The process id keeps names apart across parallel test processes, and the counter keeps them
    // apart within one process.
    explicit TempFile(const Octets& data) : path(testing::TempDir() + "cap-reader-" + std::to_string(getpid()) + "-" + std::to_string(++count) + ".cap")
    {
        Testing::WriteFile(path, data);
    }
    // The destructor removes the file even when an assertion fails partway through a test.
    ~TempFile() { std::remove(path.c_str()); }
    const std::string path;

private:
    // The counter is shared by all instances and incremented before use, so the first file gets 1.
    static inline int count = 0;
};

TEST(CapFile, ComponentsInLoadOrderFromAnyFolder)
{
    const auto entries = Testing::CapEntries("quvc/filesystem", Aid);
    const TempFile file(Testing::ZipArchive(entries));
    // LoadCap reads the file from disk and must yield the same bytes that CapLoadImage computes
    // from the entries.
    const bytes image = LoadCap(file.path);
    EXPECT_EQ(Hex(image), Hex(Testing::CapLoadImage(entries)));
    // The header comes first and names the package.
    EXPECT_EQ(image[0], 0x01);
}

TEST(CapFile, WhichEntriesCount)
{
    // Each component is a one-byte tag, a two-byte size of 1 and one content byte, so a mismatch
    // shows which component moved.
    const Octets header{0x01, 0x00, 0x01, 0xAA};
    const Octets directory{0x02, 0x00, 0x01, 0xBB};
    const Octets method{0x07, 0x00, 0x01, 0xCC};
    const Octets other{0x07, 0x00, 0x01, 0xDD};
    struct Row {
        const char* name;
        std::vector<ZipEntry> entries;
        Octets image;
    };
    const std::vector<Row> rows = {
        {"bare names, reverse order",
         {Entry("Method.cap", method), Entry("Directory.cap", directory), Entry("Header.cap", header)},
         Join({header, directory, method})},
        {"deep folders", {Entry("applet/javacard/Header.cap", header)}, header},
        {"base name that only begins with the component's",
         {Entry("a/Header.cap.bak", header), Entry("a/Header.ca", directory)},
         header},
        {"a folder named like a component", {Entry("Header.cap/x", header), Entry("b/Method.cap", method)}, method},
        {"descriptor, debug and manifest left out",
         {Entry("META-INF/MANIFEST.MF", other), Entry("p/javacard/Descriptor.cap", other),
          Entry("p/javacard/Debug.cap", other), Entry("p/javacard/Header.cap", header)},
         header},
        {"a component twice, both in archive order",
         {Entry("one/Method.cap", method), Entry("two/Method.cap", other), Entry("one/Header.cap", header)},
         Join({header, method, other})},
        {"an extra field on the first entry",
         {ZipEntry{"p/Header.cap", header, Octets{0x55, 0x54, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}, 0, 0},
          Entry("p/Directory.cap", directory)},
         Join({header, directory})},
        {"a compressed entry that is no component",
         {ZipEntry{"META-INF/MANIFEST.MF", Octets{0x78, 0x9C, 0x03, 0x00}, {}, 8, 0}, Entry("p/Header.cap", header)},
         header},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // CapImage works on archive bytes held in memory, with no file involved.
        EXPECT_EQ(Hex(CapImage(Testing::ZipArchive(row.entries))), Hex(row.image));
    }
}

// Archives whose image would be wrong or empty are refused; a walk never
// reads past the end of the file.
TEST(CapFile, RefusesBrokenArchives)
{
    const Octets header{0x01, 0x00, 0x01, 0xAA};
    const Octets good = Testing::ZipArchive({Entry("p/Header.cap", header), Entry("p/Method.cap", header)});
    // Keeps the first size bytes of a good two-entry archive. A ZIP local header is 30 bytes and
    // "p/Header.cap" is 12, so cut(44) stops two bytes into the first entry's four data bytes, and
    // cut(77) stops one byte into the second entry's name.
    const auto cut = [&good](std::size_t size) { return Octets(good.begin(), good.begin() + static_cast<long>(size)); };
    struct Row {
        const char* name;
        Octets archive;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"not a ZIP archive", Testing::AsciiBytes("<xml/>"), "Loaded file is not a CAP file."},
        {"one byte", Octets{'P'}, "Loaded file is not a CAP file."},
        {"PK without a header", Testing::AsciiBytes("PK\x05\x06"), "Loaded file is not a CAP file."},
        {"no component", Testing::ZipArchive({Entry("META-INF/MANIFEST.MF", header)}),
         "Loaded file is not a CAP file."},
        {"header cut short", cut(20), "Loaded file is not a CAP file."},
        {"name cut short", cut(33), "Loaded file is not a CAP file."},
        {"data cut short", cut(30 + 12 + 2), "Loaded file is not a CAP file."},
        {"second entry cut short", cut(30 + 12 + 4 + 31), "Loaded file is not a CAP file."},
        {"compressed component", Testing::ZipArchive({ZipEntry{"p/Header.cap", header, {}, 8, 0}}),
         "CAP component is compressed."},
        {"sizes after the data", Testing::ZipArchive({ZipEntry{"p/Header.cap", header, {}, 0, 0x0008}}),
         "CAP component is compressed."},
        {"image over 65535 bytes",
         Testing::ZipArchive({Entry("p/Header.cap", Octets(40000, 0x01)), Entry("p/Class.cap", Octets(30000, 0x06))}),
         "CAP file is too large."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto e = CatchTerminal([&] { CapImage(row.archive); });
        // Every refusal shares InternalError, so only the message tells the cases apart.
        EXPECT_EQ(e.code, ErrorCode::InternalError);
        EXPECT_EQ(e.message, row.message);
    }
    // Right at the limit.
    EXPECT_EQ(CapImage(Testing::ZipArchive({Entry("p/Header.cap", Octets(0xFFFF, 0x01))})).size(), 0xFFFFu);
}

TEST(CapFile, FilesThatCannotBeRead)
{
    // A missing path and a directory both fail to open, while an empty file opens but fails at
    // loading.
    EXPECT_EQ(CatchTerminal([] { LoadCap(testing::TempDir() + "no-such-package.cap"); }).code,
              ErrorCode::OpenFileFailed);
    EXPECT_EQ(CatchTerminal([] { LoadCap(testing::TempDir()); }).code, ErrorCode::OpenFileFailed);
    const TempFile empty(Octets{});
    const auto e = CatchTerminal([&] { LoadCap(empty.path); });
    EXPECT_EQ(e.code, ErrorCode::InternalError);
    EXPECT_EQ(e.message, "Unable to load CAP file to memory.");
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
