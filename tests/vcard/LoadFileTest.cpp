// The card's reading of a load file data block: the components as a CAP
// reader concatenates them, in load order, each framed by its tag and size;
// of their content the package AID, the imports and the applets.
#include "tests/vcard/LoadFile.h"
#include "tests/vcard/TestLoadFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal::Vcard;
using namespace Dov::Ziruvorozo::Terminal::Vcard::Testing;

namespace {

using Components = std::vector<std::pair<std::uint8_t, Bytes>>;

// The base package that every refusal case alters: a 9-byte package AID, two imported packages and
// two applets.
TestPackage Applet()
{
    return {BytesOfHex("717576696173656363"), {FrameworkPackage(), BytesOfHex("717576637574696C")},
            {BytesOfHex("A0000005016961736563632E617070"), BytesOfHex("A000000501696173656363")}, 100};
}

// Returns a reference so that a case can change a component's bytes in place; a tag not in the
// list throws out_of_range, which fails the test instead of counting as a refusal.
Bytes& ContentOf(Components& components, std::uint8_t tag)
{
    for (auto& [t, content] : components)
        if (t == tag)
            return content;
    throw std::out_of_range("no such component");
}

// Removes only the first component with that tag, and does nothing if there is none.
void Erase(Components& components, std::uint8_t tag)
{
    for (auto it = components.begin(); it != components.end(); ++it)
        if (it->first == tag) {
            components.erase(it);
            return;
        }
}

// A package with no imports and no applets still reads, with both lists empty.
TEST(LoadFile, ReadsThePackageItsImportsAndItsApplets)
{
    const auto summary = ReadLoadFile(LoadFileDataBlock(LoadFileImage(Applet())));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->packageAid, Applet().aid);
    EXPECT_EQ(summary->imports, Applet().imports);
    EXPECT_EQ(summary->applets, Applet().applets);

    TestPackage library{BytesOfHex("717576637574696C"), {}, {}, 10};
    const auto plain = ReadLoadFile(LoadFileDataBlock(LoadFileImage(library)));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->imports.empty());
    EXPECT_TRUE(plain->applets.empty());
}

// `block` builds the data block only when the case is run, and `read` says whether ReadLoadFile
// must accept it.
struct Case {
    const char* name;
    std::function<Bytes()> block;
    bool read;
};

// Starts from the base package's components, lets the case change the list, then frames it the way
// the reader does.
Bytes WithComponents(const std::function<void(Components&)>& change)
{
    Components components = PackageComponents(Applet());
    change(components);
    return LoadFileDataBlock(LoadFileImage(components));
}

TEST(LoadFile, RefusesWhatTheCardCannotTake)
{
    using namespace CapComponent;
    const Bytes good = LoadFileDataBlock(LoadFileImage(Applet()));
    const std::vector<Case> cases = {
        {"as the reader builds it", [&] { return good; }, true},
        {"with an Export component", [] { return WithComponents([](Components& c) {
             // Index 7 comes after the seven components from Header to StaticField, which is where
             // LoadFileOrder puts Export.
             c.insert(c.begin() + 7, {kExport, Bytes(6, 0x00)}); }); }, true},
        {"Header named twice", [] { return WithComponents([](Components& c) { c.insert(c.begin() + 1, c.front()); }); }, false},
        {"Import before Directory", [] { return WithComponents([](Components& c) { std::swap(c[1], c[2]); }); }, false},
        {"Applet before Import", [] { return WithComponents([](Components& c) { std::swap(c[2], c[3]); }); }, false},
        {"without Class", [] { return WithComponents([](Components& c) { Erase(c, kClass); }); }, false},
        {"without Header", [] { return WithComponents([](Components& c) { Erase(c, kHeader); }); }, false},
        {"with Descriptor", [] { return WithComponents([](Components& c) { c.push_back({11, Bytes(4, 0x00)}); }); }, false},
        {"magic not DECAFFED", [] { return WithComponents([](Components& c) { ContentOf(c, kHeader)[3] = 0xEE; }); }, false},
        {"format version 3", [] { return WithComponents([](Components& c) { ContentOf(c, kHeader)[5] = 0x03; }); }, false},
        {"package AID of four bytes", [] { return WithComponents([](Components& c) {
             // Sets the AID length byte (offset 9, after magic, the two format version bytes,
             // flags and the two package version bytes) to 4 and cuts the Header to 10 + 4 bytes.
             // Only the AID's 5-byte minimum refuses it.
             Bytes& h = ContentOf(c, kHeader); h[9] = 4; h.resize(14); }); }, false},
        {"Header ending in its AID", [] { return WithComponents([](Components& c) { ContentOf(c, kHeader).resize(12); }); }, false},
        {"one import more than it holds", [] { return WithComponents([](Components& c) { ContentOf(c, kImport)[0] += 1; }); }, false},
        {"a byte after the imports", [] { return WithComponents([](Components& c) { ContentOf(c, kImport).push_back(0); }); }, false},
        {"no applet in the Applet component", [] { return WithComponents([](Components& c) { ContentOf(c, kApplet) = {0x00}; }); }, false},
        {"applet without its install method", [] { return WithComponents([](Components& c) { ContentOf(c, kApplet).pop_back(); }); }, false},
        {"component size past the end", [&] { Bytes b = good; b[b.size() - 5] += 1; return b; }, false},
        {"a byte after the components", [&] { Bytes b = LoadFileImage(Applet()); b.push_back(0x01); return LoadFileDataBlock(b); }, false},
        {"C4 length one short", [&] { Bytes b = good; b.push_back(0x00); return b; }, false},
        {"C4 length one long", [&] { Bytes b = good; b.pop_back(); return b; }, false},
        {"without C4", [] { return LoadFileImage(Applet()); }, false},
        {"empty image", [] { return LoadFileDataBlock({}); }, false},
        {"nothing", [] { return Bytes{}; }, false},
    };
    // The blocks for the swaps use indexes 1 to 3 (Directory, Import, Applet), and the Header cut
    // to 12 bytes leaves 2 of the 9 bytes its AID length promises.
    for (const auto& c : cases)
        EXPECT_EQ(ReadLoadFile(c.block()).has_value(), c.read) << c.name;
}

} // namespace
