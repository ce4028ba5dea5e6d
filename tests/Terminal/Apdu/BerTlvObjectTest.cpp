/*
 * Tests BerTlvObject, which builds and reads BER-TLV data. Length fields use three forms: one byte
 * up to 127, 81 plus one byte, and 82 plus two bytes. Building opens templates with AddTL and
 * closes them with closeTLV, which goes back and writes each template's length. Reading follows
 * slash-separated tag paths. Malformed data or paths end in a TerminalException with code -4, or
 * in an empty result.
 */
#include "Terminal/Apdu/BerTlvObject.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using Testing::Hex;
using Testing::HexText;

// Wraps raw hex as the data of an object, so the tests can read it.
BerTlvObject Over(const std::string& hex)
{
    BerTlvObject tlv;
    tlv.data = Hex(hex);
    return tlv;
}

TEST(BerTlvObject, LengthFieldsInShortestForm)
{
    const struct {
        unsigned short length;
        const char* field;
    } cases[] = {{0, "00"}, {127, "7F"}, {128, "8180"}, {255, "81FF"}, {256, "820100"}, {65535, "82FFFF"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.field, HexText(BerTlvObject::GetLengthAsBerTlv(c.length))) << c.length;
        EXPECT_EQ(c.length, BerTlvObject::GetLengthFromBerTlv(Hex(c.field))) << c.field;
    }
}

TEST(BerTlvObject, LengthFormsOutsideTheThreeAreRefused)
{
    // The refused forms are: indefinite 80, the three- and four-byte forms, FF, the 81 and 82
    // forms cut short, and no field at all.
    for (const char* field : {"80", "83010000", "84", "FF", "81", "8201", ""}) {
        try {
            BerTlvObject::GetLengthFromBerTlv(Hex(field));
            ADD_FAILURE() << field;
        } catch (const TerminalException& e) {
            EXPECT_EQ(-4, e.Code()) << field;
        }
    }
}

TEST(BerTlvObject, NestedTemplateIsClosedWithItsLengths)
{
    BerTlvObject tlv;
    tlv.AddTL("70");
    tlv.AddTL("BF8101");
    tlv.AddTLV("80", static_cast<unsigned char>(0x05));
    tlv.closeTLV();
    tlv.closeTLV();
    // The inner BF8101 holds 80 01 05, giving length 3. The outer 70 holds three tag bytes, one
    // length byte and those three, giving length 7.
    EXPECT_EQ("7007BF8101038001" "05", HexText(tlv.data));
    EXPECT_TRUE(tlv.openPositions.empty());
    EXPECT_TRUE(tlv.openLengths.empty());
}

TEST(BerTlvObject, LongContentGrowsTheEnclosingTemplate)
{
    for (std::size_t content : {200u, 300u}) {
        BerTlvObject tlv;
        tlv.AddTL("70");
        tlv.AddTL("A0");
        // The inner value leaves room for its own header. At 200, 197 bytes get 04 81 C5. At 300,
        // 296 bytes get 04 82 01 28. Either way A0's content is exactly content bytes.
        tlv.AddTLV("04", bytes(content - (content > 255 ? 4 : 3), 0xAA));
        tlv.closeTLV();
        tlv.closeTLV();
        const BerTlvObject read = Over(HexText(tlv.data));
        const bytes inner = read.BerTlvGetVector("70/A0");
        EXPECT_EQ(content, inner.size());
        if (content == 200)
            EXPECT_EQ("7081CBA081C8", HexText(bytes(tlv.data.begin(), tlv.data.begin() + 6)));
        else
            EXPECT_EQ("70820130A082012C", HexText(bytes(tlv.data.begin(), tlv.data.begin() + 8)));
        EXPECT_EQ(bytes(content - (content > 255 ? 4 : 3), 0xAA), read.BerTlvGetVector("70/A0/04"));
    }
}

TEST(BerTlvObject, BuilderRefusesWhatCannotBeEncoded)
{
    BerTlvObject tlv;
    try {
        // 65536 is one past the largest length the 82 form can hold, FFFF.
        tlv.AddTLV("80", bytes(65536, 0));
        ADD_FAILURE();
    } catch (const TerminalException& e) {
        EXPECT_EQ(-4, e.Code());
        EXPECT_EQ("Tag value to large.", e.message);
    }
    // With no template open there is nothing to close, so closeTLV throws.
    EXPECT_THROW(tlv.closeTLV(), TerminalException);
    EXPECT_THROW(tlv.AddTL("7"), TerminalException);    // odd tag text
    EXPECT_THROW(tlv.AddTL("BF81"), TerminalException); // tag text cut inside the tag
    // None of the refused calls leaves any bytes behind.
    EXPECT_TRUE(tlv.data.empty());
}

TEST(BerTlvObject, PathSearch)
{
    const struct {
        const char* data;
        const char* path;
        const char* value;
    } cases[] = {
        {"62048002" "01F4", "62/80", "01F4"},
        {"62048002" "01F4", "62", "800201F4"},
        {"62048002" "01F4", "6280", ""},   // no separator: malformed path
        {"62048002" "01F4", "63", ""},
        {"62048002" "01F4", "62/81", ""},
        {"BF810201" "05", "BF8101", ""},   // multi-byte tags compare in full
        {"BF810201" "05", "BF8102", "05"},
        {"0100" "0203414243", "02", "414243"}, // siblings are skipped
        {"62078200" "A1038C01" "07", "62/A1/8C", "07"},
        {"6203" "8001" "05", "62/80", "05"},
        {"6202" "8000", "62/80", ""},      // an empty value
        {"", "62", ""},
        {"70820004" "80020100", "70/80", "0100"},
    };
    // Asking for a template returns its whole content. A missing tag, a bad path or empty data
    // returns nothing.
    for (const auto& c : cases)
        EXPECT_EQ(c.value, HexText(Over(c.data).BerTlvGetVector(c.path))) << c.data << " @ " << c.path;
}

TEST(BerTlvObject, EncodedSearchReportsPositionsAndMalformedPaths)
{
    const bytes data = Hex("62048002" "01F4");
    const bytes good = BerTlvObject::stringPathToByteVector("62/80");
    // The path becomes raw tag bytes, with the slash kept as 0x2F between tags.
    EXPECT_EQ("622F80", HexText(good));
    // A match gives a non-negative position, here 3. A path with no separator gives -2, and a
    // missing tag gives -1, even on zero-length data.
    EXPECT_EQ(3, BerTlvObject::_BerTlvGet(good.data(), good.size(), data.data(), data.size()));
    const bytes noSeparator = Hex("6280");
    EXPECT_EQ(-2, BerTlvObject::_BerTlvGet(noSeparator.data(), noSeparator.size(), data.data(), data.size()));
    const bytes missing = Hex("63");
    EXPECT_EQ(-1, BerTlvObject::_BerTlvGet(missing.data(), missing.size(), data.data(), data.size()));
    EXPECT_EQ(-1, BerTlvObject::_BerTlvGet(missing.data(), missing.size(), data.data(), 0));
}

TEST(BerTlvObject, TextPathsMustBeHexadecimalPairs)
{
    // A path part that is odd in length, not hex, or separated by a space is refused.
    for (const char* path : {"6", "62/8", "6G", "62/x0", "62 80"}) {
        try {
            BerTlvObject::stringPathToByteVector(path);
            ADD_FAILURE() << path;
        } catch (const TerminalException& e) {
            EXPECT_EQ(-4, e.Code()) << path;
        }
    }
}

// Data from a card: every answer either yields a value, nothing, or a -4; the
// reader never reads outside the data.
TEST(BerTlvObject, HostileDataEndsInNothingOrAClearError)
{
    const struct {
        const char* data;
        const char* path;
        bool raises;
        const char* value;
    } cases[] = {
        {"62", "62", true, ""},                    // tag without length
        {"6205" "8002" "01", "62/80", true, ""},   // parent runs past the data
        {"6204" "8005" "01F4", "62/80", true, ""}, // found value runs past its parent
        {"62048002" "01F4", "62/80/01", true, ""},  // a primitive's bytes read as TLVs: F4 is no length
        {"6282" "00", "62", true, ""},             // length field cut short
        {"6283010000", "62", true, ""},            // unknown length form
        {"6180" "62020000", "62", true, ""},       // indefinite length on a sibling
        {"6106" "00" "62020000", "62", false, ""}, // sibling running past the data ends the search
        {"1F", "62", false, ""},                   // multi-byte tag that never ends
        {"1FFFFFFF", "62", false, ""},
        {"BF", "BF8101", false, ""},
        {"FFFFFFFFFFFF", "01/01", false, ""},      // erased file tail
        {"000000000000", "01/01", false, ""},
        {"620A" "A108" "8C8201000102", "62/A1/8C", true, ""},
    };
    for (const auto& c : cases) {
        const BerTlvObject tlv = Over(c.data);
        try {
            const bytes value = tlv.BerTlvGetVector(c.path);
            EXPECT_FALSE(c.raises) << c.data;
            EXPECT_EQ(c.value, HexText(value)) << c.data;
        } catch (const TerminalException& e) {
            EXPECT_TRUE(c.raises) << c.data << ": " << e.what();
            EXPECT_EQ(-4, e.Code()) << c.data;
        }
    }
}

TEST(BerTlvObject, SearchMeetingUnknownLengthFormRaises)
{
    try {
        // The sibling 01 ahead of 62 uses the 83 form, so the search raises instead of skipping
        // past it.
        Over("0183000000" "620100").BerTlvGetVector("62");
        ADD_FAILURE();
    } catch (const TerminalException& e) {
        EXPECT_EQ(-4, e.Code());
        EXPECT_EQ("Length tag not recognized.", e.message);
    }
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
