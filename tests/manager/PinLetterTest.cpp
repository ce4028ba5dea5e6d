// The PIN letter's blocks: the fragments around each block's texts.
#include "manager/PinLetter.h"

#include <gtest/gtest.h>

namespace {

// This closing fragment is shared by the blocks that wrap their text in a bold element. Block 3
// closes without it.
const char* const Closing = "</b></td></tr></table>";

// The texts are chosen so that each block's expected contents can be traced back to a field.
PinLetter::Texts Request()
{
    return {"A-17", "R-5", "Ured Zagreb", "01 234 5678", "ID-77", "Ana Tester", "12345678903"};
}

// Block 2 renders this time as day.month.year, hour:minute, zero-padded, followed by the request
// id.
const QDateTime PrintedAt(QDate(2024, 3, 5), QTime(9, 7));

// Checks that block starts with opening and ends with closing, then returns what lies between.
// Failures are recorded as non-fatal expectations, so later blocks are still checked.
std::string Contents(const std::string& block, const std::string& opening, const std::string& closing)
{
    EXPECT_EQ(block.compare(0, opening.size(), opening), 0) << block;
    EXPECT_GE(block.size(), opening.size() + closing.size());
    EXPECT_EQ(block.compare(block.size() - closing.size(), closing.size(), closing), 0) << block;
    return block.substr(opening.size(), block.size() - opening.size() - closing.size());
}

TEST(PinLetter, BlocksCarryTheirTextsBetweenTheirFragments)
{
    const std::string table = R"(<table style="position:absolute" cellpadding="0" cellspacing="0" )";
    const struct {
        const char* opening; // after the table's common attributes
        const char* closing;
        const char* contents;
    } blocks[] = {
        {R"(style="margin: 75px 0px 0px 74px;" >)"
         R"(<tr><td style="font-size:18px; font-family:Calibri; color:#000000;"><b>)",
         Closing, "A-17"},
        {R"(style="margin: 360px 0px 0px 40px;" width="80" >)"
         R"(<tr><td style="margin:10px 0px 0px 0px; font-size:12px; font-family:Calibri; color:#4f81bc"><b>)",
         Closing, "05.03.2024, 09:07, R-5"},
        {R"(style="margin: 360px 0px 0px 92px;" >)"
         R"(<tr><td style="font-size:12px; font-family:Calibri; color:#000000;">)",
         "</td></tr></table>", "Ured Zagreb, 01 234 5678"},
        {R"(style="margin: 97px 0px 0px 0px;" width="275" >)"
         R"(<tr><td style="text-align:center; font-size:20px; font-family:Calibri; color:#000000;"><b>)",
         Closing, "ID-77, Ana Tester, 12345678903"},
        // The PIN's cell has no bold element of its own: its weight is the cell's.
        {R"(style="margin: 260px 0px 0px 0px;" width="275" >)"
         R"(<tr><td style="text-align:center; font-size:24px; color:#000000; font-weight: 900;">)",
         Closing, "50207063"},
    };
    const PinLetter letter(Request(), "50207063", PrintedAt);
    int number = 0;
    for (const auto& block : blocks) {
        ++number;
        // Blocks are numbered from 1. number is streamed into the message, so a failure names its
        // block.
        EXPECT_EQ(Contents(letter.Block(number), table + block.opening, block.closing), block.contents) << number;
    }
    // Numbers outside 1 to 5 return an empty string on both sides.
    EXPECT_EQ(letter.Block(0), "");
    EXPECT_EQ(letter.Block(6), "");
}

TEST(PinLetter, EmptyFieldsKeepTheirSeparators)
{
    PinLetter::Texts texts = Request();
    texts.officeName.clear();
    texts.userName.clear();
    texts.requestId.clear();
    const PinLetter letter(texts, "1234", PrintedAt);
    // The cleared request id leaves the trailing comma and space after the time.
    EXPECT_NE(letter.Block(2).find("<b>05.03.2024, 09:07, </b>"), std::string::npos);
    EXPECT_NE(letter.Block(3).find(">, 01 234 5678</td>"), std::string::npos);
    // The cleared user name leaves two adjacent separators.
    EXPECT_NE(letter.Block(4).find("<b>ID-77, , 12345678903</b>"), std::string::npos);
}

// The service's texts are printed as text: markup in them stays visible and
// reaches no resource.
TEST(PinLetter, ServiceTextsAreNotMarkup)
{
    PinLetter::Texts texts = Request();
    texts.actionId = "A<1>";
    texts.userName = "<img src=\"/etc/passwd\">";
    texts.officeName = "Tom & Co";
    const PinLetter letter(texts, "12<34", PrintedAt);
    // Angle brackets, quotes and the ampersand are escaped as entities. For example, "<img" never
    // appears raw in block 4, and the PIN "12<34" prints as 12&lt;34.
    EXPECT_NE(letter.Block(1).find("<b>A&lt;1&gt;</b>"), std::string::npos);
    EXPECT_NE(letter.Block(4).find("&lt;img src=&quot;/etc/passwd&quot;&gt;"), std::string::npos);
    EXPECT_EQ(letter.Block(4).find("<img"), std::string::npos);
    EXPECT_NE(letter.Block(3).find("Tom &amp; Co,"), std::string::npos);
    EXPECT_NE(letter.Block(5).find(">12&lt;34</b>"), std::string::npos);
}

} // namespace
