/*
 * Checks the byte and text conversions: hex and raw encodings in both directions, single-byte and
 * 16-bit parsers, Base64 encoding and decoding, demangling of type names, a big-endian counter
 * increment, version comparison and fixed-point number formatting. Most tests are tables run in a
 * loop, with SCOPED_TRACE naming the row that fails. A row that expects an error names the
 * TerminalException message, and the code -4 unless it sets its own. Results are compared as text,
 * and Hex turns byte vectors into upper-case hex so failures print readably.
 */
#include "Terminal/Foundation/Base64Decode.h"
#include "Terminal/Foundation/CompareVersions.h"
#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/NumberFormat.h"
#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

using namespace Dov::Ziruvorozo::Terminal;

namespace {

// Used as the unsupported encoding in every conversion that takes one.
const Encoding Bad = static_cast<Encoding>(7);

// Bytes shown as upper-case hex so every result compares as text.
std::string Hex(const bytes& data)
{
    // Each byte gives two characters, high nibble first: 0x0A gives '0' then 'A', and 0xFF gives
    // "FF".
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (auto b : data) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// One table row; run returns its result as text, so conversions with different result types share
// one table.
struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;         // result when no error is expected
    const char* error = nullptr;  // message of the expected TerminalException
    // The code checked only when error is set; every row here keeps the default.
    std::int32_t code = -4;
};

TEST(Conversions, Table)
{
    const bytes ab{0x0A, 0xFF};
    const bytes one{0x0A};
    const std::uint8_t raw[] = {0x0A, 0x1B, 0xFF};
    const bytes none;

    // Hex letter case depends on the overload. The vector and 16-bit forms give upper case, and
    // the pointer and single-byte forms give lower case, so each row pins the case of its own
    // overload. Empty input with the bad encoding gives an empty string, not an error, so the
    // encoding is only checked when there are bytes. A 16-bit value comes out high byte first, and
    // ToShort reads four digits as a signed 16-bit value, so FFFF gives -1.
    const Case cases[] = {
        // bytes to text
        {"vector hex upper", [&] { return ToString(bytes{0x0A, 0x1B, 0xFF}, Encoding::Hex); }, "0A1BFF"},
        {"vector hex 0AFF", [&] { return ToString(ab, Encoding::Hex); }, "0AFF"},
        {"vector raw keeps 00 and FF", [&] { return Hex(ToByteVector(ToString(bytes{0x00, 0xFF, 0x41}, Encoding::Raw), Encoding::Raw)); }, "00FF41"},
        {"vector empty bad encoding", [&] { return ToString(none, Bad); }, ""},
        {"vector bad encoding", [&] { return ToString(one, Bad); }, "", "Encoding not supported."},
        {"pointer hex lower", [&] { return ToString(raw, 3, Encoding::Hex); }, "0a1bff"},
        {"pointer two bytes", [&] { return ToString(ab.data(), ab.size(), Encoding::Hex); }, "0aff"},
        {"pointer raw", [&] { return ToString(reinterpret_cast<const std::uint8_t*>("AbC"), 3, Encoding::Raw); }, "AbC"},
        {"pointer zero length bad encoding", [&] { return ToString(raw, 0, Bad); }, ""},
        {"pointer bad encoding", [&] { return ToString(raw, 1, Bad); }, "", "Encoding not supported."},
        {"byte hex lower", [&] { return ToString(std::uint8_t{0x0A}, Encoding::Hex); }, "0a"},
        {"byte raw", [&] { return ToString(std::uint8_t{'Z'}, Encoding::Raw); }, "Z"},
        {"byte bad encoding", [&] { return ToString(std::uint8_t{1}, Bad); }, "", "Encoding not supported."},
        {"short hex", [&] { return ToString(std::uint16_t{0x9000}, Encoding::Hex); }, "9000"},
        {"short hex status word", [&] { return ToString(std::uint16_t{0x6A82}, Encoding::Hex); }, "6A82"},
        {"short raw high byte first", [&] { return ToString(std::uint16_t{0x0041}, Encoding::Raw); }, std::string("\0A", 2)},
        // text to bytes
        {"hex mixed case", [&] { return Hex(ToByteVector("0aFf", Encoding::Hex)); }, "0AFF"},
        {"hex all digits", [&] { return Hex(ToByteVector("0123456789abcdefABCDEF", Encoding::Hex)); }, "0123456789ABCDEFABCDEF"},
        {"hex odd length", [&] { return Hex(ToByteVector("ABC", Encoding::Hex)); }, "", "Input size different than expected."},
        {"hex one char", [&] { return Hex(ToByteVector("A", Encoding::Hex)); }, "", "Input size different than expected."},
        {"hex bad digit G", [&] { return Hex(ToByteVector("0G", Encoding::Hex)); }, "", "Input value not supported."},
        {"hex blank", [&] { return Hex(ToByteVector("0A 1", Encoding::Hex)); }, "", "Input value not supported."},
        {"hex prefix", [&] { return Hex(ToByteVector("0x1F", Encoding::Hex)); }, "", "Input value not supported."},
        {"hex minus", [&] { return Hex(ToByteVector("-1", Encoding::Hex)); }, "", "Input value not supported."},
        {"hex NUL", [&] { return Hex(ToByteVector(std::string("0\0", 2), Encoding::Hex)); }, "", "Input value not supported."},
        {"hex high char", [&] { return Hex(ToByteVector("\xC3\xA9", Encoding::Hex)); }, "", "Input value not supported."},
        {"empty bad encoding", [&] { return Hex(ToByteVector("", Bad)); }, ""},
        {"text bad encoding", [&] { return Hex(ToByteVector("AB", Bad)); }, "", "Encoding not supported."},
        {"raw text", [&] { return Hex(ToByteVector(std::string("A\0\xFF", 3), Encoding::Raw)); }, "4100FF"},
        {"ToByte digit", [&] { return std::to_string(ToByte('f')); }, "15"},
        {"ToByte digit upper", [&] { return std::to_string(ToByte('C')); }, "12"},
        {"ToByte bad digit", [&] { return std::to_string(ToByte('g')); }, "", "Input value not supported."},
        {"ToByte two digits", [&] { return std::to_string(ToByte(std::string("A5"))); }, "165"},
        {"ToByte one-char text", [&] { return std::to_string(ToByte(std::string("A"))); }, "", "Input size different than expected."},
        {"ToByte three-char text", [&] { return std::to_string(ToByte(std::string("A51"))); }, "", "Input size different than expected."},
        {"ToByte range", [&] { const char t[] = "7e"; return std::to_string(ToByte(t, t + 2)); }, "126"},
        {"ToByte range too short", [&] { const char t[] = "7e"; return std::to_string(ToByte(t, t + 1)); }, "", "Input size different than expected."},
        {"ToShort 6A82", [&] { return std::to_string(ToShort("6A82")); }, std::to_string(static_cast<std::int16_t>(0x6A82))},
        {"ToShort FFFF", [&] { return std::to_string(ToShort("FFFF")); }, "-1"},
        {"ToShort 9000", [&] { return std::to_string(ToShort("9000")); }, std::to_string(static_cast<std::int16_t>(0x9000))},
        {"ToShort three digits", [&] { return std::to_string(ToShort("900")); }, "", "Input size different than expected."},
        {"ToShort five digits", [&] { return std::to_string(ToShort("90000")); }, "", "Input size different than expected."},
        {"ToShort bad digit", [&] { return std::to_string(ToShort("90Z0")); }, "", "Input value not supported."},
    };
    // A row with no error compares the text. A row with one must throw, and the throw skips the
    // ADD_FAILURE.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error == nullptr) {
            EXPECT_EQ(c.expected, c.run());
            continue;
        }
        try {
            c.run();
            ADD_FAILURE() << "no exception";
        } catch (const TerminalException& e) {
            EXPECT_EQ(c.code, e.Code());
            EXPECT_EQ(c.error, e.message);
            EXPECT_TRUE(e.details.empty());
        }
    }
}

TEST(Conversions, ToByteVectorOutIsEmptiedInEveryOutcome)
{
    // The three-argument form writes into out, and it is cleared first in each case below: empty
    // input, a bad length and a bad encoding.
    bytes out{1, 2, 3};
    ToByteVector("", Encoding::Hex, out);
    EXPECT_TRUE(out.empty());

    out = {1, 2, 3};
    EXPECT_THROW(ToByteVector("ABC", Encoding::Hex, out), TerminalException);
    EXPECT_TRUE(out.empty());

    out = {1, 2, 3};
    EXPECT_THROW(ToByteVector("AB", Bad, out), TerminalException);
    EXPECT_TRUE(out.empty());

    // A bad pair keeps what was decoded before it.
    out = {1, 2, 3};
    // Hex is decoded pair by pair into out: A0 and B1 are appended before ZZ raises, so out ends
    // holding exactly those two bytes.
    EXPECT_THROW(ToByteVector("A0B1ZZ00", Encoding::Hex, out), TerminalException);
    EXPECT_EQ((bytes{0xA0, 0xB1}), out);
}

TEST(Conversions, HexRoundTripOfEveryByte)
{
    bytes all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<std::uint8_t>(i));
    // The vector overload gives upper case and the pointer overload lower case, so both round
    // trips passing shows that parsing takes either case.
    EXPECT_EQ(all, ToByteVector(ToString(all, Encoding::Hex), Encoding::Hex));
    EXPECT_EQ(all, ToByteVector(ToString(all.data(), all.size(), Encoding::Hex), Encoding::Hex));
    EXPECT_EQ(all, ToByteVector(ToString(all, Encoding::Raw), Encoding::Raw));
}

TEST(Conversions, Base64)
{
    // Inputs of length 0 to 6 cover two, one and no '=' of padding. The three-byte row reaches the
    // '+' and '/' characters of the alphabet, and the zero bytes give all 'A'.
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, base64_encode(reinterpret_cast<const std::uint8_t*>(c.input.data()),
                                            static_cast<std::uint32_t>(c.input.size())))
            << c.input;
    }
    // The alphabet table holds 64 characters, and a null pointer with length zero encodes to an
    // empty string.
    EXPECT_EQ(64u, base64_chars.size());
    EXPECT_EQ("", base64_encode(nullptr, 0));
}

namespace Inner {
// An empty type inside the unnamed namespace, so its demangled name carries the
// anonymous-namespace prefix.
struct Probe {};
} // namespace Inner

TEST(Conversions, Demangle)
{
    EXPECT_EQ("Dov::Ziruvorozo::Terminal::TerminalException", Demangle(typeid(TerminalException).name()));
    EXPECT_EQ("(anonymous namespace)::Inner::Probe", Demangle(typeid(Inner::Probe).name()));
    // Empty text, text that is not a mangled name, and a bare prefix all raise code -1 with the
    // same message.
    for (const char* bad : {"", "not a mangled name!", "_Z"}) {
        try {
            Demangle(bad);
            ADD_FAILURE() << bad;
        } catch (const TerminalException& e) {
            EXPECT_EQ(-1, e.Code());
            EXPECT_EQ("__cxa_demangle error.", e.message);
        }
    }
}

TEST(Conversions, Increment)
{
    // The counter is big-endian: the last byte goes up and a carry moves toward the front. All
    // 0xFF bytes wrap to zeros of the same length; for example {0x00, 0xFF} becomes {0x01, 0x00}.
    const struct {
        bytes before;
        bytes after;
    } cases[] = {
        {{0x00}, {0x01}},
        {{0xFE}, {0xFF}},
        {{0xFF}, {0x00}},
        {{0x00, 0xFF}, {0x01, 0x00}},
        {{0xFF, 0xFF}, {0x00, 0x00}},
        {{0x12, 0xFF, 0xFF, 0xFF}, {0x13, 0x00, 0x00, 0x00}},
        {{0xFF, 0xFE, 0xFF}, {0xFF, 0xFF, 0x00}},
    };
    for (const auto& c : cases) {
        bytes counter = c.before;
        Increment(&counter);
        EXPECT_EQ(c.after, counter);
    }

    bytes empty;
    // An empty counter raises code -4 with an empty message, so what() holds only the code part. A
    // null pointer raises too.
    try {
        Increment(&empty);
        ADD_FAILURE() << "empty counter accepted";
    } catch (const TerminalException& e) {
        EXPECT_EQ(-4, e.Code());
        EXPECT_EQ("", e.message);
        EXPECT_STREQ(" Error code [-4]", e.what());
    }
    EXPECT_THROW(Increment(nullptr), TerminalException);
}

// The card manager's texts: version comparison of the update check, Base64
// decoding of the issuer service's answers, sizes in fixed notation.

struct VersionCase {
    const char* first;
    const char* second;
    // 1 when the second version is newer, 0 when the two are equal, and -1 for every other
    // difference: an older second version, a different number of components, or equal numbers
    // written differently.
    int expected;
};

TEST(CompareVersions, Table)
{
    // Components are split at dots. One that starts with a number, after blanks and a sign, is
    // compared as that number; any other is compared as text. The rows pin where the reading stops
    // and when it falls back to text. The last row shows that the largest 32-bit value is still
    // read as a number.
    const VersionCase cases[] = {
        {"3.9.12", "3.9.12", 0},
        {"3.9.12", "3.9.13", 1},
        {"3.9.12", "3.10.0", 1},   // numbers, not texts
        {"3.9.12", "4", 1},
        {"3.9.12", "3.9.9", -1},
        {"3.9.13", "3.9.12", -1},
        {"3.9.12", "3.9.12.1", -1}, // only adds a component
        {"3.9.12.1", "3.9.12", -1},
        {"3.9.12", "03.09.12", -1}, // equal numbers, different texts
        {"3.9.12", "3.9.x", 1},     // compared as texts
        {"3.9.x", "3.9.12", -1},
        {"3.9.12", "", -1},
        {"", "3.9.12", -1},
        {"", "", 0},
        {"3..12", "3..13", 1},      // an empty component compares as text
        {".9", ".10", 1},
        {"3.9.", "3.9.1", -1},      // a trailing dot adds no component
        {"3.9.12", "3.9.13abc", 1}, // characters after the digits are ignored
        {"3.9.12", "3.9. 13", 1},   // leading blanks are skipped
        {"3.9.12", "3.9.+13", 1},
        {"3.9.12", "3.9.-13", -1},
        {"3.9.12", "3.9.99999999999", 1}, // out of range: a text, "9" > "1"
        {"3.9.2147483647", "3.9.2147483646", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareVersions(c.first, c.second), c.expected) << c.first << " against " << c.second;
}

struct Base64Case {
    std::string encoded;
    std::string decoded;
};

TEST(Base64Decode, Table)
{
    // Decoding is lenient: padding may be left out, a final group of two or three characters still
    // gives bytes, and a lone character gives none. Everything after the first character outside
    // the alphabet is dropped, even valid groups, and an embedded NUL counts as such a character.
    const Base64Case cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TWE", "Ma"},        // a final group of three characters
        {"TQ==", "M"},
        {"TQ", "M"},
        {"T", ""},            // a single left-over character gives nothing
        {"TWFuTWFu", "ManMan"},
        {"TWFu=TWFu", "Man"}, // stops at "="
        {"TWFu TWFu", "Man"}, // and at any character outside the alphabet
        {"TW-u", "M"},
        {"+/+/", "\xfb\xff\xbf"},
        {std::string("TWFu\0TWFu", 9), "Man"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64_decode(c.encoded), c.decoded) << c.encoded;
}

TEST(Base64Decode, ReversesTheEncoding)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // Prefix lengths 0, 37, 74 and so on up to 222 give remainders 0, 1, 2, 0, 1, 2, 0 modulo 3,
    // so each padding form is decoded. The prefixes take in byte values up to 221.
    for (std::size_t length = 0; length < all.size(); length += 37) {
        const std::string part = all.substr(0, length);
        const std::string encoded = base64_encode(reinterpret_cast<const std::uint8_t*>(part.data()),
                                                  static_cast<std::uint32_t>(part.size()));
        EXPECT_EQ(base64_decode(encoded), part) << length;
    }
}

// One formatting row: the number, the digits after the point, and the expected text.
struct NumberCase {
    double number;
    int precision;
    const char* text;
};

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, Formats)
{
    EXPECT_EQ(ToString(GetParam().number, GetParam().precision), GetParam().text);
}

// A whole number prints with a single ".0" whatever the precision above zero, and other values
// keep all precision digits (1.5 at 2 gives "1.50"). Precision 0 prints no point. Notation stays
// fixed even for a seven-digit number.
INSTANTIATE_TEST_SUITE_P(Cases, NumberText,
                         ::testing::Values(NumberCase{0.9765625, 2, "0.98"}, NumberCase{1.0, 2, "1.0"},
                                           NumberCase{1.5, 2, "1.50"}, NumberCase{2.0, 0, "2"},
                                           NumberCase{0.0, 2, "0.0"}, NumberCase{12.0, 3, "12.0"},
                                           NumberCase{-3.0, 2, "-3.0"}, NumberCase{1234567.25, 1, "1234567.2"},
                                           NumberCase{10.0, 1, "10.0"}));

} // namespace
