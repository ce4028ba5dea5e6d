/*
 * Tests the INI reader and the module-path helpers beside it. The path tests cover cutting a path
 * before an .app bundle, taking the directory of a path, and finding the running module. The
 * reader tests parse files written into a TempDir and check several things: case-free matching of
 * sections and keys, how repeated and continued values join with newlines, comments and a
 * byte-order mark, the typed getters, parse results, section lists across moves, and the value
 * handler the parser calls for each entry.
 */
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "TempDir.h"

using namespace Dov::Ziruvorozo::Terminal;

namespace {

TEST(ModulePath, CutBeforeAppBundle)
{
    // A bundle is a path component that ends in .app, has a name before the dot and has more path
    // after it. The path is cut just before the .app of the last such component, as in
    // /a/B.app/x/C.app/y. Components such as .apps, .appdata or .application do not count.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/a/Foo.app/Contents/MacOS/Foo", "/a/Foo"},
        {"/Applications/Holmbrook.app/Contents/MacOS/Holmbrook", "/Applications/Holmbrook"},
        {"/a/B.app/x/C.app/y", "/a/B.app/x/C"},
        {"/usr/local/lib/libKestronaPkcs11.so", "/usr/local/lib/libKestronaPkcs11.so"},
        // ".app" inside a longer name is no bundle
        {"/x/.apps/lib.so", "/x/.apps/lib.so"},
        {"/home/u/.appdata/lib.so", "/home/u/.appdata/lib.so"},
        {"/opt/my.application/bin/prog", "/opt/my.application/bin/prog"},
        {"/opt/webapp/bin/prog", "/opt/webapp/bin/prog"},
        {"/x/Foo.apps/Bar.app/bin", "/x/Foo.apps/Bar"},
        {"/x/Bar.app/y/.appdata/lib.so", "/x/Bar"},
        // the module file itself is not a bundle directory
        {"/x/prog.app", "/x/prog.app"},
        // a nameless ".app" directory is no bundle
        {"/x/.app/lib.so", "/x/.app/lib.so"},
        {".app/lib.so", ".app/lib.so"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CutBeforeAppBundle(c.path)) << c.path;
}

TEST(ModulePath, DirectoryOf)
{
    // Everything up to and including the last slash is kept. A path with no slash, empty included,
    // raises code -1.
    EXPECT_EQ("/a/", DirectoryOf("/a/Foo"));
    EXPECT_EQ("/", DirectoryOf("/Foo"));
    EXPECT_EQ("/a/b/", DirectoryOf("/a/b/"));
    for (const char* bad : {"", "Foo"}) {
        try {
            DirectoryOf(bad);
            ADD_FAILURE() << bad;
        } catch (const TerminalException& e) {
            EXPECT_EQ(-1, e.Code());
            EXPECT_EQ("Unexpected file path format.", e.message);
        }
    }
}

TEST(ModulePath, RunningModule)
{
    const std::string module = GetDllPathAndName();
    ASSERT_FALSE(module.empty());
    EXPECT_EQ('/', module.front());
    // The running module is the test executable, whose name holds foundation_tests.
    EXPECT_NE(std::string::npos, module.find("foundation_tests"));
    // readlink writes no terminating NUL, so the buffer starts zeroed and one byte is kept free
    // for it.
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    // The module path must match the executable path once any bundle part is cut.
    EXPECT_EQ(CutBeforeAppBundle(exe), module);
    const std::string dir = GetDllPath();
    EXPECT_EQ(module.substr(0, module.rfind('/') + 1), dir);
}

TEST(IniReader, MakeKey)
{
    // A key is section and name in lower case joined by a dot; empty parts still give the dot.
    EXPECT_EQ("log.isenabled", IniReader::MakeKey("Log", "IsEnabled"));
    EXPECT_EQ("casservicepel.port", IniReader::MakeKey("CASSERVICEPEL", "PORT"));
    EXPECT_EQ(".", IniReader::MakeKey("", ""));
}

class IniFile : public ::testing::Test {
protected:
    // Writes test.cfg afresh each time and returns Parse's result, where 0 means the whole file
    // was read.
    int Load(const std::string& content)
    {
        return reader.Parse(dir.Write("test.cfg", content));
    }
    TempDir dir;
    IniReader reader;
};

TEST_F(IniFile, SectionsAndKeysIgnoreCase)
{
    // Both '=' and ':' separate a name from its value, and blanks around the separator are
    // dropped.
    ASSERT_EQ(0, Load("[Log]\nIsEnabled = yes\nLevel=DEBUG\n[LOGBACKENDS]\nfile : Logs/Log.txt\n"));
    EXPECT_TRUE(reader.GetBool("log", "ISENABLED", false));
    EXPECT_TRUE(reader.GetBool("LOG", "isenabled", false));
    EXPECT_EQ("DEBUG", reader.GetString("lOg", "level", "x")); // values keep their case
    EXPECT_EQ("Logs/Log.txt", reader.GetString("LogBackends", "File", ""));
    EXPECT_EQ("dflt", reader.GetString("Log", "Missing", "dflt"));
    EXPECT_EQ("dflt", reader.GetString("Other", "IsEnabled", "dflt"));
}

TEST_F(IniFile, RepeatedAndContinuedValues)
{
    // A repeated key joins its values with a newline in file order, but an empty first value is
    // dropped when another follows. An indented line continues the value before it.
    ASSERT_EQ(0, Load("[S]\nKey=a\nkey=b\nEmptyFirst=\nEmptyFirst=b\nLong = one\n  two\nEmpty=\n"));
    EXPECT_EQ("a\nb", reader.GetString("s", "key", ""));
    EXPECT_EQ("b", reader.GetString("S", "EmptyFirst", ""));
    EXPECT_EQ("one\ntwo", reader.GetString("S", "Long", ""));
    EXPECT_EQ("", reader.GetString("S", "Empty", "dflt")); // present but empty
}

TEST_F(IniFile, CommentsAndBom)
{
    // The byte-order mark before the first comment is skipped, and lines starting with ';' or '#'
    // are comments. ';' ends a value only after a blank, so "a;b" stays whole.
    ASSERT_EQ(0, Load("\xEF\xBB\xBF; comment\n# other\n[A]\nx = 1 ; trailing\ny = a;b\n"));
    EXPECT_EQ("1", reader.GetString("A", "x", ""));
    EXPECT_EQ("a;b", reader.GetString("A", "y", ""));
    // Only x and y are stored; comment lines add no entries.
    EXPECT_EQ(2u, reader.Values().size());
}

TEST_F(IniFile, GetLongInEveryBase)
{
    // The base follows the prefix: 0x or 0X means hex, a leading 0 octal, and anything else
    // decimal, with a sign allowed. Reading stops at the first character that is not a digit
    // ("12abc" gives 12). No digits, an empty value or a missing key give the default 99.
    ASSERT_EQ(0, Load("[N]\nhex=0x400\nHEXUP=0X1f\noct=010\ndec=443\nneg=-5\nplus=+7\nneghex=-0x10\n"
                      "tail=12abc\nword=abc\nzero=0\nempty=\nbig=9223372036854775807\n"));
    const struct {
        const char* name;
        std::int64_t expected;
    } cases[] = {
        {"hex", 1024}, {"hexup", 31}, {"oct", 8}, {"dec", 443}, {"neg", -5}, {"plus", 7}, {"neghex", -16},
        {"tail", 12}, {"word", 99}, {"zero", 0}, {"empty", 99}, {"missing", 99}, {"big", INT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, reader.GetLong("N", c.name, 99)) << c.name;
}

TEST_F(IniFile, GetBoolWords)
{
    // true, yes, on and 1 are true, and false, no, off and 0 are false, whatever their letter
    // case. Any other word, an empty value or a missing key gives the default, so those rows flip
    // with it.
    ASSERT_EQ(0, Load("[B]\na=true\nb=Yes\nc=ON\nd=1\ne=false\nf=NO\ng=off\nh=0\ni=2\nj=\nk=enabled\n"));
    for (const char* name : {"a", "b", "c", "d"}) {
        EXPECT_TRUE(reader.GetBool("B", name, false)) << name;
        EXPECT_TRUE(reader.GetBool("B", name, true)) << name;
    }
    for (const char* name : {"e", "f", "g", "h"}) {
        EXPECT_FALSE(reader.GetBool("B", name, false)) << name;
        EXPECT_FALSE(reader.GetBool("B", name, true)) << name;
    }
    for (const char* name : {"i", "j", "k", "missing"}) {
        EXPECT_FALSE(reader.GetBool("B", name, false)) << name;
        EXPECT_TRUE(reader.GetBool("B", name, true)) << name;
    }
}

TEST_F(IniFile, GetHexKeys)
{
    // The value is parsed as hex. A missing key parses the default text instead, and an empty
    // value gives empty bytes. An odd length or a character that is not hex, in the value or in
    // the default, gives an empty optional rather than an exception.
    ASSERT_EQ(0, Load("[K]\nkey=0a1B\nodd=ABC\nword=xyz1\nempty=\n"));
    EXPECT_EQ(bytes({0x0A, 0x1B}), reader.GetHex("k", "KEY", "FF").value());
    EXPECT_EQ(bytes({0xFF}), reader.GetHex("K", "missing", "FF").value());
    EXPECT_EQ(bytes(), reader.GetHex("K", "empty", "FF").value()); // present but empty
    EXPECT_FALSE(reader.GetHex("K", "odd", "FF"));
    EXPECT_FALSE(reader.GetHex("K", "word", "FF"));
    EXPECT_FALSE(reader.GetHex("K", "missing", "F"));
}

TEST_F(IniFile, ParseResults)
{
    // A missing file returns -1 and leaves the store empty.
    EXPECT_EQ(-1, reader.Parse(dir.path + "/missing.cfg"));
    EXPECT_TRUE(reader.Values().empty());

    // The first bad line is reported; parsing goes on to the end.
    EXPECT_EQ(3, Load("[A]\nx=1\nno separator here\ny=2\n"));
    EXPECT_EQ("1", reader.GetString("A", "x", ""));
    EXPECT_EQ("2", reader.GetString("A", "y", ""));

    // A new parse starts from an empty store.
    ASSERT_EQ(0, Load("[A]\nz=3\n"));
    EXPECT_EQ("", reader.GetString("A", "x", ""));
    EXPECT_EQ("3", reader.GetString("A", "z", ""));
}

// A reader made for a few sections keeps to them, and so do both readers of
// a move: the one that takes the values and the one left behind, which holds
// none and reads the same sections again at its next parse.
TEST(IniReader, ASectionListHoldsOnBothSidesOfAMove)
{
    TempDir dir;
    const std::string path =
        dir.Write("sections.cfg", "[Log]\nIsEnabled = true\n[ChannelKeys]\nDovEidKeyA = 00112233\n");
    // The reader built with "LOG" keeps [Log] despite the different case, and leaves [ChannelKeys]
    // out.
    const std::map<std::string, std::string> logOnly{{"log.isenabled", "true"}};
    const struct {
        const char* name;
        // The two rows move by construction and by assignment.
        std::function<void(IniReader& from, std::optional<IniReader>& to)> move;
    } moves[] = {
        {"made from it", [](IniReader& from, std::optional<IniReader>& to) { to.emplace(std::move(from)); }},
        {"assigned from it",
         [&path](IniReader& from, std::optional<IniReader>& to) {
             // The target first parses with no section list, so after the assignment both its
             // values and its list must come from the source.
             to.emplace();
             ASSERT_EQ(0, to->Parse(path));
             *to = std::move(from);
         }},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        // A section list given at construction holds the sections this reader keeps.
        IniReader from({"LOG"});
        ASSERT_EQ(0, from.Parse(path));
        EXPECT_EQ(from.Values(), logOnly);
        std::optional<IniReader> to;
        m.move(from, to);
        ASSERT_TRUE(to);
        EXPECT_EQ(to->Values(), logOnly);
        EXPECT_TRUE(from.Values().empty());

        ASSERT_EQ(0, from.Parse(path));
        EXPECT_EQ(from.Values(), logOnly) << "the reader left behind";
        ASSERT_EQ(0, to->Parse(path));
        EXPECT_EQ(to->Values(), logOnly) << "the reader moved to";
    }
}

TEST(IniReader, ValueHandlerAppendsInOrder)
{
    IniReader reader;
    // Called directly, the handler returns 1 for each entry and appends to the store under the
    // lower-cased key. An empty value in the middle is kept as an empty line.
    EXPECT_EQ(1, IniReader::ValueHandler(&reader, "Sec", "Name", "a"));
    EXPECT_EQ(1, IniReader::ValueHandler(&reader, "SEC", "NAME", "b"));
    EXPECT_EQ(1, IniReader::ValueHandler(&reader, "sec", "name", ""));
    EXPECT_EQ(1, IniReader::ValueHandler(&reader, "sec", "name", "c"));
    EXPECT_EQ("a\nb\n\nc", reader.GetString("Sec", "Name", ""));
    // Clear empties the store.
    reader.Clear();
    EXPECT_TRUE(reader.Values().empty());
}

} // namespace
