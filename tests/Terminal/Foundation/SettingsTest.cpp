// The configuration file as the settings classes share it: one parse per
// state of the file, read as the parser reads a file through stdio, and the rules for a
// file that cannot be read, one that does not parse and an entry that its
// setting cannot take.
#include "Terminal/Foundation/ChannelKeys.h"
#include "Terminal/Foundation/ChipKeys.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/SettingsFile.h"
#include "Terminal/Foundation/SettingsSection.h"
#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>
#include <ini.h>

#include "TempDir.h"
#include "tests/Terminal/Support/CatchTerminal.h"

#include <cstdio>

using namespace Dov::Ziruvorozo::Terminal;
using Dov::Ziruvorozo::Terminal::Testing::CatchTerminal;

namespace {

// Reads Value from section S of a parse, giving "absent" when the entry is missing, so a missing
// file or section is told apart from an empty value.
std::string Value(const SettingsFile& file)
{
    return file.Entries().GetString("S", "Value", "absent");
}

TEST(SettingsFile, OneParsePerStateOfTheFile)
{
    TempDir dir;
    const std::string path = dir.Write("module.cfg", "[S]\nValue = one\n"
                                                     "[ChannelKeys]\nDovEidKeyA = 00112233445566778899AABBCCDDEEFF\n"
                                                     "[ChipKeys]\nTransportKey = 00112233445566778899AABBCCDDEEFF\n");
    // Parses() counts across the whole process and other tests parse too, so each check is an
    // offset from this starting count.
    const std::size_t before = SettingsFile::Parses();
    const auto first = SettingsFile::Read(path);
    // Comparing the shared pointers checks that an unchanged file hands back the very same parse
    // object rather than an equal copy.
    EXPECT_EQ(first, SettingsFile::Read(path));
    EXPECT_EQ(Value(*first), "one");
    EXPECT_EQ(SettingsFile::Parses(), before + 1);

    // Every settings class reads that same parse.
    const ChannelKeys channelKeys(path);
    // Both settings classes are built from the path; the count still at before + 1 afterwards
    // shows neither parsed the file again.
    const ChipKeys chipKeys(path);
    EXPECT_EQ(ToString(channelKeys.DovEid.Enc, Encoding::Hex), "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(chipKeys.TransportKey, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(SettingsFile::Parses(), before + 1);

    // Rewritten at once with a value of the same length: same size, and most
    // likely the same time stamp, yet another state.
    dir.Write("module.cfg", "[S]\nValue = two\n"
                            "[ChannelKeys]\nDovEidKeyA = FFEEDDCCBBAA99887766554433221100\n"
                            "[ChipKeys]\nTransportKey = 00112233445566778899AABBCCDDEEFF\n");
    // The new text has the same length as the old, yet a new parse is expected, so spotting a
    // rewrite cannot rest on file size alone.
    const auto second = SettingsFile::Read(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(Value(*second), "two");
    EXPECT_EQ(ToString(ChannelKeys(path).DovEid.Enc, Encoding::Hex), "FFEEDDCCBBAA99887766554433221100");
    // The earlier pointer still reads "one": a parse is not changed in place when the file
    // changes, and a holder keeps its own state.
    EXPECT_EQ(Value(*first), "one") << "a parse in use stays as it was";
    EXPECT_EQ(SettingsFile::Parses(), before + 2);

    // Gone is a state of its own, and so is the file written back.
    std::remove(path.c_str());
    // A missing file also gets a parse, with Result -1, and it is reused: the second read returns
    // the same pointer and the count rises only once.
    const auto gone = SettingsFile::Read(path);
    EXPECT_EQ(gone->Result(), -1);
    EXPECT_EQ(SettingsFile::Read(path), gone);
    EXPECT_EQ(SettingsFile::Parses(), before + 3);
    // Writing the file back counts as a fourth state, so the count reaches before + 4 even though
    // the text matches an earlier one.
    dir.Write("module.cfg", "[S]\nValue = one\n");
    EXPECT_EQ(Value(*SettingsFile::Read(path)), "one");
    EXPECT_EQ(SettingsFile::Parses(), before + 4);
}

// The file holds keys: its parse lives only as long as a reader holds it, and
// what the process keeps to tell a rewrite is no copy of the file.
TEST(SettingsFile, TheParseGoesWithItsLastReader)
{
    TempDir dir;
    const std::string path = dir.Write("module.cfg", "[S]\nValue = one\n"
                                                     "[ChannelKeys]\nDovEidKeyA = 00112233445566778899AABBCCDDEEFF\n");
    const std::size_t before = SettingsFile::Parses();
    // A weak_ptr watches the parse without keeping it alive, so its expiry shows whether anything
    // besides the readers still holds it.
    std::weak_ptr<const SettingsFile> parse;
    {
        const auto first = SettingsFile::Read(path);
        const ChannelKeys channelKeys(path);
        EXPECT_EQ(ToString(channelKeys.DovEid.Enc, Encoding::Hex), "00112233445566778899AABBCCDDEEFF");
        parse = first;
        EXPECT_EQ(SettingsFile::Parses(), before + 1) << "readers alive at once share one parse";
    }
    EXPECT_TRUE(parse.expired()) << "the parse outlives its last reader";

    // Read again, the same bytes are parsed anew; a rewrite of the same
    // length is seen all the same.
    EXPECT_EQ(Value(*SettingsFile::Read(path)), "one");
    // The earlier parse expired with its readers, so reading the same unchanged bytes parses again
    // and the count goes up.
    EXPECT_EQ(SettingsFile::Parses(), before + 2);
    dir.Write("module.cfg", "[S]\nValue = two\n"
                            "[ChannelKeys]\nDovEidKeyA = FFEEDDCCBBAA99887766554433221100\n");
    const auto rewritten = SettingsFile::Read(path);
    EXPECT_EQ(Value(*rewritten), "two");
    EXPECT_EQ(ToString(ChannelKeys(path).DovEid.Enc, Encoding::Hex), "FFEEDDCCBBAA99887766554433221100");
    EXPECT_EQ(SettingsFile::Parses(), before + 3);
}

TEST(SettingsFile, ReadsTheTextAsTheParserReadsTheFile)
{
    // 300 bytes makes the line longer than the parser's line buffer, which is the case named
    // below.
    const std::string longValue(300, 'x');
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"plain", "[A]\nx = 1\ny : 2\n"},
        {"no final newline", "[A]\nx = 1"},
        {"empty", ""},
        {"byte-order mark and comments", "\xEF\xBB\xBF; c\n# d\n[A]\nx = 1 ; e\n"},
        {"continued and repeated", "[A]\nx = 1\n  more\nx = 2\n"},
        {"carriage returns", "[A]\r\nx = 1\r\n[B]\r\ny = 2\r\n"},
        {"a line longer than the parser's buffer", "[A]\nx = " + longValue + "\ny = 2\n"},
        {"a zero byte", std::string("[A]\nx = 1\0 2\ny = 3\n", 19)},
        {"bad lines", "[A]\nx = 1\nno separator\n[B\ny = 2\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file name, so the comparison is always against the text
        // that was just written.
        const std::string path = dir.Write("case.cfg", c.text);
        // The parser's own reading of the file, through stdio.
        IniReader parsedFromFile;
        // ini_parse returns 0 on success, the line number of the first error, or -1 when the file
        // cannot be opened; the settings parse must give the same code and the same values.
        const int expected = ini_parse(path.c_str(), &IniReader::ValueHandler, &parsedFromFile);
        const auto file = SettingsFile::Read(path);
        EXPECT_EQ(file->Result(), expected);
        EXPECT_EQ(file->Entries().Values(), parsedFromFile.Values());
    }
    // A directory opens and reads as nothing.
    IniReader directory;
    // The result for a directory is compared with what ini_parse itself returns for it, and the
    // entries must be empty.
    EXPECT_EQ(SettingsFile::Read(dir.path)->Result(), ini_parse(dir.path.c_str(), &IniReader::ValueHandler, &directory));
    EXPECT_TRUE(SettingsFile::Read(dir.path)->Entries().Values().empty());
}

TEST(SettingsSection, FilesThatCannotBeReadOrDoNotParse)
{
    TempDir dir;
    const std::string plain = dir.Write("plain.cfg", "[S]\nValue = 1\n");
    // Two paths that cannot be opened: a file that does not exist, and a path that treats a
    // regular file as a directory.
    for (const std::string& path : {dir.path + "/missing.cfg", plain + "/below-a-file.cfg"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SettingsFile::Read(path)->Result(), -1);
        // In the default mode an unreadable file gives each entry its default value.
        EXPECT_EQ(SettingsSection(path, "S").Text("Value", "default"), "default");
        // With Refused the same unreadable file throws, and the message reports the parser's -1 as
        // the line.
        const TerminalException refused =
            CatchTerminal([&] { SettingsSection(path, "S", "", UnreadableFile::Refused); });
        EXPECT_EQ(refused.code, ErrorCode::InvalidConfiguration);
        EXPECT_EQ(refused.message, "Invalid configuration at line -1");
    }

    const std::string broken = dir.Write("broken.cfg", "[S]\nValue = 1\nno separator\nOther = 2\n");
    EXPECT_EQ(SettingsFile::Read(broken)->Result(), 3);
    // Whichever mode is chosen, a file that opens but does not parse throws and names the failing
    // line.
    for (const UnreadableFile unreadable : {UnreadableFile::Defaults, UnreadableFile::Refused}) {
        const TerminalException e = CatchTerminal([&] { SettingsSection(broken, "Other", "", unreadable); });
        EXPECT_EQ(e.code, ErrorCode::InvalidConfiguration);
        EXPECT_EQ(e.message, "Invalid configuration at line 3");
    }
}

TEST(SettingsSection, AnEntryItsSettingCannotTakeIsRefusedByNameOnly)
{
    TempDir dir;
    const std::string path = dir.Write("module.cfg", "[keys]\nkey = 00112233\nnothex = 0011223G\nshort = 001122\n"
                                                     "empty =\npin = 4829\nlongpin = 48291573\n"
                                                     "number = 0x10\nword = abc\naddress = host.example\n");
    // The file has section "keys" and entries such as "key", yet lookups use "Keys" and "KEY" and
    // still find them, so names match regardless of case; the third argument is the prefix for
    // refusal messages.
    const SettingsSection keys(path, "Keys", "Invalid test value ");
    // A length range of four to four: for Hex that means eight hex digits, and for Secret four
    // characters, so "48291573" is refused.
    const auto fourBytes = SettingsSection::LengthWithin(4, 4);

    EXPECT_EQ(ToString(keys.Hex("KEY", "FFFFFFFF", fourBytes), Encoding::Hex), "00112233");
    EXPECT_EQ(ToString(keys.Hex("Absent", "FFFFFFFF", fourBytes), Encoding::Hex), "FFFFFFFF");
    EXPECT_EQ(keys.Secret("Pin", "0000", fourBytes), bytes({'4', '8', '2', '9'}));
    EXPECT_EQ(keys.Secret("Absent", "0000", fourBytes), bytes({'0', '0', '0', '0'}));
    EXPECT_EQ(keys.Text("Address", "localhost"), "host.example");
    EXPECT_EQ(keys.Text("Absent", "localhost"), "localhost");
    // "0x10" gives 16, so a 0x prefix is read as hexadecimal.
    EXPECT_EQ(keys.Number("Number", 7), 16);
    EXPECT_EQ(keys.Number("Word", 7), 7) << "a text that is no number counts as absent";
    EXPECT_EQ(keys.Number("Absent", 7), 7);

    const struct {
        const char* entry;
        const char* value;
        bool hex;
    } refused[] = {
        {"NotHex", "0011223G", true},        {"Short", "001122", true}, {"Empty", "", true},
        {"LongPin", "48291573", false},      {"Empty", "", false},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.entry);
        const TerminalException e = CatchTerminal([&] {
            if (r.hex)
                keys.Hex(r.entry, "FFFF", fourBytes);
            else
                keys.Secret(r.entry, "", fourBytes);
        });
        EXPECT_EQ(e.code, ErrorCode::InvalidConfiguration);
        // The message is the prefix, then the entry name exactly as the caller spelled it
        // ("NotHex", not the file's "nothex"), then a period.
        EXPECT_EQ(e.message, std::string("Invalid test value ") + r.entry + ".");
        // The value is not looked for when it is empty, since find("") always succeeds; every
        // other value must not appear anywhere in what().
        if (*r.value != '\0') {
            EXPECT_EQ(std::string(e.what()).find(r.value), std::string::npos);
        }
    }
}

} // namespace
