/*
 * Tests JobReader on the sample job file and on small XML texts, checking the values read into the
 * Job tree and, for refused input, the runtime's error code. Most cases go through ReadText, which
 * feeds a string to Read. On refusal, ReadText also checks that the reader reports the fixed
 * InvalidFileFormat error, keeps a non-OK error code and holds no job. InChip and Serial build a
 * minimal job around chip content, so each case varies one element. The cases cover element order,
 * empty and nil elements, numeric limits, namespace prefixes, a table of refusals, missing files,
 * error text and reuse of one reader.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/Job/JobReader.h"

using namespace Dov::Ziruvorozo::Terminal;

namespace {

// Copies a hexBinary into a vector for comparison; a null pointer becomes an empty vector rather
// than a range built from null.
std::vector<std::uint8_t> Bytes(const xsd__hexBinary& value)
{
    return value.__ptr == nullptr ? std::vector<std::uint8_t>()
                                  : std::vector<std::uint8_t>(value.__ptr, value.__ptr + value.__size);
}

// Reads a job from text; the runtime's error code (0 on success).
int ReadText(JobReader& reader, const std::string& xml)
{
    // Read takes a stream, so the text is wrapped in one; the caller's reader is used so that
    // reuse across reads can be tested.
    std::istringstream input(xml);
    try {
        reader.Read(input);
    } catch (const TerminalException& e) {
        // Every refusal, whatever the runtime's reason, surfaces as this same code and message.
        // The reason is only in GetError, which is what the tests compare.
        EXPECT_EQ(e.code, ErrorCode::InvalidFileFormat);
        EXPECT_STREQ(e.message.c_str(), "Error while parsing XML file. Invalid XML file.");
        EXPECT_NE(reader.GetError(), SOAP_OK);
        // A refused read leaves no job behind, even if the reader held one from an earlier read.
        EXPECT_EQ(reader.GetJob(), nullptr);
        return reader.GetError();
    }
    // On success the runtime's error stays SOAP_OK, so the caller gets 0.
    EXPECT_EQ(reader.GetError(), SOAP_OK);
    return SOAP_OK;
}

// Wraps content as the ContactChipData of a single card with Id "c", inside a job with Id "j".
std::string InChip(const std::string& content)
{
    return "<Job Id=\"j\"><Card Id=\"c\"><ContactChipData>" + content + "</ContactChipData></Card></Job>";
}

// The smallest SerialNumber, one byte. ContactChipData requires it (the "no SerialNumber" refusal
// shows this), so cases about other chip elements start with it.
const std::string Serial = "<SerialNumber>01</SerialNumber>";

} // namespace

// Reads the sample file named by KESTRONA_SAMPLE_JOB and checks each kind of value in both cards:
// text, hex bytes, attributes, numbers and nested lists.
TEST(JobReader, ReadsEveryValueOfTheSampleJob)
{
    JobReader reader;
    const Job& job = reader.ReadFile(KESTRONA_SAMPLE_JOB);
    EXPECT_EQ(job.Id, "JOB-2024-0001");
    ASSERT_EQ(job.Card.size(), 2u);

    const Job_Card& first = job.Card[0];
    EXPECT_EQ(first.Id, "1");
    ASSERT_NE(first.ThermoData, nullptr);
    ASSERT_NE(first.ThermoData->GenderThermo, nullptr);
    EXPECT_EQ(*first.ThermoData->GenderThermo, "\xC5\xBD"); // UTF-8 kept as read
    ASSERT_NE(first.ThermoData->LogoThermo, nullptr);
    EXPECT_EQ(Bytes(*first.ThermoData->LogoThermo),
              (std::vector<std::uint8_t>{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}));
    ASSERT_NE(first.ThermoData->IssuingStateThermo, nullptr);
    EXPECT_EQ(*first.ThermoData->IssuingStateThermo, "HR");

    const Job_Card_ContactChipData* chip = first.ContactChipData;
    ASSERT_NE(chip, nullptr);
    // Hex digits become bytes two at a time, in order.
    EXPECT_EQ(Bytes(chip->SerialNumber),
              (std::vector<std::uint8_t>{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71}));
    ASSERT_NE(chip->CardNumber, nullptr);
    EXPECT_EQ(*chip->CardNumber, "100000001");
    ASSERT_NE(chip->IssuingState, nullptr);
    EXPECT_EQ(*chip->IssuingState, "HR");
    ASSERT_NE(chip->Picture, nullptr);
    EXPECT_EQ(chip->Picture->__size, 15); // lower-case digits

    ASSERT_NE(chip->Certificates, nullptr);
    ASSERT_EQ(chip->Certificates->Certificate.size(), 3u);
    // List entries are kept in file order, so the third certificate is checked by index.
    EXPECT_EQ(chip->Certificates->Certificate[2].type, "6");
    EXPECT_EQ(Bytes(chip->Certificates->Certificate[2].Certificate),
              (std::vector<std::uint8_t>{0x30, 0x82, 0x00, 0x0A, 0x06, 0x06, 0xCC}));

    ASSERT_NE(chip->Pins, nullptr);
    ASSERT_EQ(chip->Pins->Pin.size(), 1u);
    const auto& pin = chip->Pins->Pin[0];
    EXPECT_EQ(pin.type, "1");
    ASSERT_TRUE(pin.MinimumSize != nullptr && pin.MaximumSize != nullptr && pin.InitialValue != nullptr);
    // The size elements are read as numbers, while InitialValue stays raw bytes, here the codes of
    // six characters.
    EXPECT_EQ(*pin.MinimumSize, 6);
    EXPECT_EQ(*pin.MaximumSize, 8);
    EXPECT_EQ(Bytes(*pin.InitialValue), (std::vector<std::uint8_t>{'1', '2', '3', '4', '5', '6'}));

    ASSERT_NE(chip->SymmetricKeys, nullptr);
    ASSERT_EQ(chip->SymmetricKeys->SymmetricKey.size(), 1u);
    // The symmetric key's type is a number attribute, unlike the string types of pins,
    // certificates and asymmetric keys; the second card shows it may be negative.
    EXPECT_EQ(chip->SymmetricKeys->SymmetricKey[0].type, 3);
    EXPECT_EQ(chip->SymmetricKeys->SymmetricKey[0].EncKey.__size, 16);
    EXPECT_EQ(chip->SymmetricKeys->SymmetricKey[0].MacKey.__ptr[0], 0xFF);

    ASSERT_NE(chip->AsymmetricKeys, nullptr);
    ASSERT_EQ(chip->AsymmetricKeys->AsymmetricKey.size(), 2u);
    EXPECT_EQ(chip->AsymmetricKeys->AsymmetricKey[1].type, "2");
    ASSERT_NE(chip->AsymmetricKeys->AsymmetricKey[1].PublicKey, nullptr);
    EXPECT_EQ(chip->AsymmetricKeys->AsymmetricKey[1].PublicKey->__ptr[5], 0x04);

    const Job_Card& second = job.Card[1];
    EXPECT_EQ(second.Id, "2");
    ASSERT_TRUE(second.ContactChipData != nullptr && second.ContactChipData->Employer != nullptr);
    EXPECT_EQ(*second.ContactChipData->Employer, "Smith & Sons"); // entity resolved
    EXPECT_EQ(*second.ContactChipData->FirstName, "\xC4\x90" "ur" "\xC4\x91" "a");
    ASSERT_EQ(second.ContactChipData->Pins->Pin.size(), 2u);
    EXPECT_EQ(second.ContactChipData->Pins->Pin[1].type, "2");
    ASSERT_EQ(second.ContactChipData->SymmetricKeys->SymmetricKey.size(), 2u);
    EXPECT_EQ(second.ContactChipData->SymmetricKeys->SymmetricKey[1].type, -2);
}

// The root's element name is not checked; only its Id is read. A root without Card children gives
// an empty list, not a refusal.
TEST(JobReader, RootOfAnyNameWithoutCardsIsAnEmptyJob)
{
    JobReader reader;
    ASSERT_EQ(ReadText(reader, "<Anything Id=\"x\"/>"), SOAP_OK);
    EXPECT_EQ(reader.GetJob()->Id, "x");
    EXPECT_TRUE(reader.GetJob()->Card.empty());
}

TEST(JobReader, CardWithoutChildrenHoldsOnlyItsId)
{
    JobReader reader;
    // The self-closing form and the empty-pair form both give a card holding only its Id, with
    // both optional sections null.
    ASSERT_EQ(ReadText(reader, "<Job Id=\"j\"><Card Id=\"7\"/><Card Id=\"8\"></Card></Job>"), SOAP_OK);
    const Job& job = *reader.GetJob();
    ASSERT_EQ(job.Card.size(), 2u);
    EXPECT_EQ(job.Card[1].Id, "8");
    EXPECT_EQ(job.Card[0].ThermoData, nullptr);
    EXPECT_EQ(job.Card[0].ContactChipData, nullptr);
}

// Chip children written last-to-first still land in their fields, and hex digits may mix cases:
// "0a1B" reads as 0x0A, 0x1B. The omitted MinimumSize stays null.
TEST(JobReader, ChildrenInReverseOrderReadAsInSchemaOrder)
{
    JobReader reader;
    const std::string xml = InChip(
        "<AsymmetricKeys><AsymmetricKey type=\"1\"><PublicKey>02</PublicKey><PrivateKey>01</PrivateKey>"
        "</AsymmetricKey></AsymmetricKeys>"
        "<Pins><Pin type=\"1\"><InitialValue>31</InitialValue><MaximumSize>8</MaximumSize></Pin></Pins>"
        "<LastName>L</LastName><FirstName>F</FirstName>"
        "<SerialNumber>0a1B</SerialNumber>");
    ASSERT_EQ(ReadText(reader, xml), SOAP_OK);
    const Job_Card_ContactChipData& chip = *reader.GetJob()->Card[0].ContactChipData;
    EXPECT_EQ(Bytes(chip.SerialNumber), (std::vector<std::uint8_t>{0x0A, 0x1B}));
    EXPECT_EQ(*chip.FirstName, "F");
    EXPECT_EQ(*chip.LastName, "L");
    EXPECT_EQ(chip.Pins->Pin[0].MinimumSize, nullptr);
    EXPECT_EQ(*chip.Pins->Pin[0].MaximumSize, 8);
    EXPECT_EQ(chip.AsymmetricKeys->AsymmetricKey[0].PrivateKey->__ptr[0], 0x01);
    EXPECT_EQ(chip.AsymmetricKeys->AsymmetricKey[0].PublicKey->__ptr[0], 0x02);
}

// An empty element counts as present but empty: non-null, with size 0 or an empty string. An
// element with xsi:nil reads as absent, the same as LastName, which is not written at all.
TEST(JobReader, OptionalValuesPresentEmptyOrAbsent)
{
    JobReader reader;
    const std::string xml = InChip(
        Serial + "<Picture></Picture><CardNumber></CardNumber>"
        "<FirstName xsi:nil=\"true\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>");
    ASSERT_EQ(ReadText(reader, xml), SOAP_OK);
    const Job_Card_ContactChipData& chip = *reader.GetJob()->Card[0].ContactChipData;
    ASSERT_NE(chip.Picture, nullptr);
    EXPECT_EQ(chip.Picture->__size, 0);
    ASSERT_NE(chip.CardNumber, nullptr);
    EXPECT_EQ(*chip.CardNumber, "");
    EXPECT_EQ(chip.FirstName, nullptr);
    EXPECT_EQ(chip.LastName, nullptr);
    EXPECT_EQ(chip.Certificates, nullptr);
}

// Checks the number limits: sizes accept 0 and 255, and symmetric key types accept 12 and -128.
// Blanks around a number, in an element or an attribute, are accepted. The refusal table checks
// 256, -1 and 128, just past these limits.
TEST(JobReader, NumberAttributesAndElementsAtTheirLimits)
{
    JobReader reader;
    const std::string xml = InChip(
        Serial + "<Pins><Pin type=\"1\"><MinimumSize>0</MinimumSize><MaximumSize> 255</MaximumSize></Pin></Pins>"
                 "<SymmetricKeys>"
                 "<SymmetricKey type=\" 12 \"><EncKey>01</EncKey><MacKey>02</MacKey></SymmetricKey>"
                 "<SymmetricKey type=\"-128\"><EncKey>01</EncKey><MacKey>02</MacKey></SymmetricKey>"
                 "</SymmetricKeys>");
    ASSERT_EQ(ReadText(reader, xml), SOAP_OK);
    const Job_Card_ContactChipData& chip = *reader.GetJob()->Card[0].ContactChipData;
    EXPECT_EQ(*chip.Pins->Pin[0].MinimumSize, 0);
    EXPECT_EQ(*chip.Pins->Pin[0].MaximumSize, 255);
    EXPECT_EQ(chip.SymmetricKeys->SymmetricKey[0].type, 12);
    EXPECT_EQ(chip.SymmetricKeys->SymmetricKey[1].type, -128);
}

// Prefixes are ignored when names are matched, even q, which is never declared.
TEST(JobReader, PrefixedNamesReadLikePlainOnes)
{
    JobReader reader;
    EXPECT_EQ(ReadText(reader, "<p:Job xmlns:p=\"urn:any\" Id=\"j\"><p:Card Id=\"1\"/><q:Card Id=\"2\"/></p:Job>"),
              SOAP_OK);
    ASSERT_NE(reader.GetJob(), nullptr);
    EXPECT_EQ(reader.GetJob()->Card.size(), 2u);
}

// One refusal case: a name printed if the case fails, the XML text and the runtime's expected
// error code.
struct BadJob {
    const char* name;
    std::string xml;
    int code;
};

// Every refusal names the runtime's reason; the file is refused as a whole.
TEST(JobReader, RefusesInvalidFilesWithTheirReason)
{
    // Cases are grouped by the check that refuses them. Hex content is stricter than numbers:
    // blanks are refused in hex but accepted around numbers. A bad first hex digit gives
    // SOAP_END_TAG, while a bad later one gives SOAP_TYPE.
    const std::vector<BadJob> cases = {
        // hexadecimal bytes
        {"odd number of digits", InChip("<SerialNumber>0a1</SerialNumber>"), SOAP_TYPE},
        {"digit then non-digit", InChip("<SerialNumber>0g</SerialNumber>"), SOAP_TYPE},
        {"non-digit first", InChip("<SerialNumber>zz</SerialNumber>"), SOAP_END_TAG},
        {"blank before digits", InChip("<SerialNumber> 0a1B</SerialNumber>"), SOAP_END_TAG},
        {"blank between digits", InChip("<SerialNumber>0a 1B</SerialNumber>"), SOAP_END_TAG},
        {"separator between digits", InChip("<SerialNumber>0a:1B</SerialNumber>"), SOAP_END_TAG},
        {"xsi:type not hexBinary",
         InChip("<SerialNumber xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                "xsi:type=\"xsd:string\">01</SerialNumber>"),
         SOAP_TYPE},
        // numbers out of range or malformed
        {"MinimumSize 256", InChip(Serial + "<Pins><Pin type=\"1\"><MinimumSize>256</MinimumSize></Pin></Pins>"),
         SOAP_TYPE},
        {"MaximumSize negative", InChip(Serial + "<Pins><Pin type=\"1\"><MaximumSize>-1</MaximumSize></Pin></Pins>"),
         SOAP_TYPE},
        {"MinimumSize trailing text", InChip(Serial + "<Pins><Pin type=\"1\"><MinimumSize>6x</MinimumSize></Pin></Pins>"),
         SOAP_TYPE},
        {"symmetric type 128",
         InChip(Serial + "<SymmetricKeys><SymmetricKey type=\"128\"><EncKey>01</EncKey><MacKey>02</MacKey>"
                         "</SymmetricKey></SymmetricKeys>"),
         SOAP_TYPE},
        {"symmetric type empty",
         InChip(Serial + "<SymmetricKeys><SymmetricKey type=\"\"><EncKey>01</EncKey><MacKey>02</MacKey>"
                         "</SymmetricKey></SymmetricKeys>"),
         SOAP_EMPTY},
        // required attributes
        {"root without Id", "<Job><Card Id=\"1\"/></Job>", SOAP_REQUIRED},
        {"card without Id", "<Job Id=\"j\"><Card/></Job>", SOAP_REQUIRED},
        {"pin without type", InChip(Serial + "<Pins><Pin><MinimumSize>4</MinimumSize></Pin></Pins>"), SOAP_REQUIRED},
        {"certificate without type",
         InChip(Serial + "<Certificates><Certificate><Certificate>30</Certificate></Certificate></Certificates>"),
         SOAP_REQUIRED},
        {"asymmetric key without type", InChip(Serial + "<AsymmetricKeys><AsymmetricKey/></AsymmetricKeys>"),
         SOAP_REQUIRED},
        // absent required elements and empty lists
        {"no SerialNumber", InChip("<CardNumber>1</CardNumber>"), SOAP_OCCURS},
        {"empty ContactChipData", "<Job Id=\"j\"><Card Id=\"c\"><ContactChipData/></Card></Job>", SOAP_OCCURS},
        {"ContactChipData without content", InChip(""), SOAP_OCCURS},
        {"Pins without Pin", InChip(Serial + "<Pins></Pins>"), SOAP_OCCURS},
        {"empty Pins element", InChip(Serial + "<Pins/>"), SOAP_OCCURS},
        {"empty Certificates element", InChip(Serial + "<Certificates/>"), SOAP_OCCURS},
        {"SymmetricKeys without entry", InChip(Serial + "<SymmetricKeys> </SymmetricKeys>"), SOAP_OCCURS},
        {"AsymmetricKeys without entry", InChip(Serial + "<AsymmetricKeys></AsymmetricKeys>"), SOAP_OCCURS},
        {"symmetric key without MacKey",
         InChip(Serial + "<SymmetricKeys><SymmetricKey type=\"3\"><EncKey>01</EncKey></SymmetricKey></SymmetricKeys>"),
         SOAP_OCCURS},
        {"empty certificate entry",
         InChip(Serial + "<Certificates><Certificate type=\"1\"/></Certificates>"), SOAP_OCCURS},
        {"certificate hex without inner element",
         InChip(Serial + "<Certificates><Certificate type=\"1\">3082</Certificate></Certificates>"), SOAP_END_TAG},
        // undefined, repeated and miscased elements
        {"duplicate CardNumber", InChip(Serial + "<CardNumber>1</CardNumber><CardNumber>2</CardNumber>"),
         SOAP_TAG_MISMATCH},
        {"duplicate SerialNumber", InChip(Serial + Serial), SOAP_TAG_MISMATCH},
        {"duplicate ContactChipData",
         "<Job Id=\"j\"><Card Id=\"c\"><ContactChipData>" + Serial + "</ContactChipData><ContactChipData>" + Serial +
             "</ContactChipData></Card></Job>",
         SOAP_TAG_MISMATCH},
        {"duplicate list element",
         InChip(Serial + "<Pins><Pin type=\"1\"/></Pins><Pins><Pin type=\"2\"/></Pins>"), SOAP_TAG_MISMATCH},
        {"unknown chip element", InChip(Serial + "<Colour>red</Colour>"), SOAP_TAG_MISMATCH},
        {"unknown root child", "<Job Id=\"j\"><Cards/></Job>", SOAP_TAG_MISMATCH},
        {"unknown thermo element", "<Job Id=\"j\"><Card Id=\"c\"><ThermoData><Photo/></ThermoData></Card></Job>",
         SOAP_TAG_MISMATCH},
        {"lower-case card", "<Job Id=\"j\"><card Id=\"c\"/></Job>", SOAP_TAG_MISMATCH},
        {"lower-case serial number", InChip("<serialnumber>01</serialnumber>"), SOAP_TAG_MISMATCH},
        // structure
        {"text inside a record", "<Job Id=\"j\"><Card Id=\"c\">text</Card></Job>", SOAP_END_TAG},
        {"wrong end tag of a text", InChip(Serial + "<CardNumber>1</CardNumbr>"), SOAP_SYNTAX_ERROR},
        {"wrong end tag of a record", "<Job Id=\"j\"><Card Id=\"c\"></Crad></Job>", SOAP_SYNTAX_ERROR},
    };
    for (const BadJob& c : cases) {
        // A fresh reader is used per case, so no case starts with a job left over from another.
        JobReader reader;
        EXPECT_EQ(ReadText(reader, c.xml), c.code) << c.name;
    }
}

TEST(JobReader, MalformedOrMissingInputIsRefused)
{
    // One reader is used for all four texts: an empty string, an unclosed card, an unclosed root
    // and non-XML text are all refused. ReadFile on a missing path raises OpenFileFailed instead,
    // so it is checked directly rather than through ReadText.
    JobReader reader;
    EXPECT_NE(ReadText(reader, ""), SOAP_OK);
    EXPECT_NE(ReadText(reader, "<Job Id=\"j\"><Card Id=\"c\">"), SOAP_OK);
    EXPECT_NE(ReadText(reader, "<Job Id=\"j\"><Card Id=\"c\"/>"), SOAP_OK);
    EXPECT_NE(ReadText(reader, "not xml"), SOAP_OK);
    try {
        reader.ReadFile("/nonexistent/job.xml");
        FAIL() << "no exception";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, ErrorCode::OpenFileFailed);
    }
}

TEST(JobReader, ErrorTextNamesTheCheckButNeverTheValue)
{
    JobReader reader;
    // "31323G" is not valid hex, so reading InitialValue fails on that element.
    std::istringstream input(InChip(Serial + "<Pins><Pin type=\"1\"><InitialValue>31323G</InitialValue></Pin></Pins>"));
    try {
        reader.Read(input);
        FAIL() << "no exception";
    } catch (const TerminalException& e) {
        const std::string what = e.what();
        // The message must name the element but not the rejected text. It must also end with the
        // exact 16-character "Error code [-15]", so find must land at size minus 16.
        EXPECT_NE(what.find("InitialValue"), std::string::npos) << what;
        EXPECT_EQ(what.find("31323G"), std::string::npos) << what;
        EXPECT_EQ(what.find("Error code [-15]"), what.size() - 16) << what;
    }
}

// A failed read drops the job read before it, so GetJob becomes null. A later good read installs a
// new job; its one-byte SerialNumber shows that the new job, not the first, is the one held.
TEST(JobReader, ANewReadReplacesThePreviousJob)
{
    JobReader reader;
    ASSERT_EQ(ReadText(reader, "<Job Id=\"first\"><Card Id=\"1\"/></Job>"), SOAP_OK);
    EXPECT_NE(ReadText(reader, "<Job Id=\"second\"><Card/></Job>"), SOAP_OK);
    EXPECT_EQ(reader.GetJob(), nullptr);
    ASSERT_EQ(ReadText(reader, InChip(Serial)), SOAP_OK);
    EXPECT_EQ(reader.GetJob()->Id, "j");
    EXPECT_EQ(reader.GetJob()->Card[0].ContactChipData->SerialNumber.__size, 1);
}
