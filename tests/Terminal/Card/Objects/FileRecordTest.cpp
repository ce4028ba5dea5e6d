/*
 * Tests the file records that map a card file's bytes to fields: the identity, card info, picture
 * and certificate files. SetData parses file content into fields and raises a property change for
 * each field whose value moved. GetData gives the record re-encoded in one fixed layout, and each
 * setter re-encodes at once. The FileRecords fixture supplies the handler every record needs and
 * collects the raised property names. The tests cover canonical encoding, unused zero tails, size
 * limits, and malformed content, which must fail with InvalidArgument.
 */
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;
using Testing::Hex;
using Testing::HexText;
using Testing::ScriptedHandler;

namespace {

class FileRecords : public ::testing::Test {
protected:
    template <typename Record>
    Record Make(const std::string& path)
    {
        // Every record gets the same FCP facts: SFI 01, attributes 01 02 and size 0x0400, so tests
        // differ only in the path and the type.
        return Record(handler, path, FileType::TransparentEF, 0x01, Hex("0102"), 0x0400);
    }

    void Listen(CardObject& object)
    {
        // Appends each raised property name to raised, in the order raised.
        object.PropertyChanged([this](std::string p) { raised.push_back(p); });
    }

    ScriptedHandler handler;
    std::vector<std::string> raised;
};

} // namespace

TEST_F(FileRecords, FileKeepsItsFcpFactsAndContent)
{
    auto serial = Make<FileSerialNumber>("D003");
    EXPECT_EQ("D003", serial.GetName());
    EXPECT_EQ(FileType::TransparentEF, serial.GetType());
    EXPECT_EQ(0x01, serial.GetShortFileIdentifier());
    EXPECT_EQ(Hex("0102"), serial.GetSecurityAttributes());
    EXPECT_EQ(0x0400, serial.GetSize());
    // The data stays empty until it is set.
    EXPECT_TRUE(serial.GetData().empty());
    serial.SetData(Hex("0011223344"));
    EXPECT_EQ(Hex("0011223344"), serial.GetData());
}

TEST_F(FileRecords, IdentityReadRaisesOneChangePerFieldAndReencodesCanonically)
{
    auto identity = Make<FileIdentity>("CD00CD01");
    Listen(identity);
    // Record tag 01 with 10 bytes: child 01 holds the 3 bytes of Ana, and child 05 holds the 3
    // bytes of M/Z.
    identity.SetData(Hex("01 0A 01 03 41 6E 61 05 03 4D 2F 5A"));
    EXPECT_EQ("Ana", identity.GetFirstName());
    EXPECT_EQ("M/Z", identity.GetGender());
    EXPECT_EQ("", identity.GetLastName());
    // Only the two fields present raise, in the order they appear in the record.
    EXPECT_EQ((std::vector<std::string>{"FirstName", "Gender"}), raised);
    EXPECT_TRUE(identity.GetIsChanged());
    // Re-encoded with all thirteen children 01 to 0D in order, each empty one as its tag with
    // length 00; 5 + 5 + 11 × 2 = 32 bytes, so the record length is 0x20.
    EXPECT_EQ("0120" "0103416E61" "0200" "0300" "0400" "05034D2F5A" "0600" "0700" "0800" "0900" "0A00" "0B00"
              "0C00" "0D00",
        HexText(identity.GetData()));
}

TEST_F(FileRecords, IdentityRoundTripsEveryFieldThroughTheFileBytes)
{
    auto written = Make<FileIdentity>("CD00CD01");
    // Each setter paired with a value, covering every field, including a 100-byte value and one
    // with an embedded zero byte.
    const std::vector<std::pair<void (FileIdentity::*)(const std::string&), std::string>> values{
        {&FileIdentity::SetFirstName, "Ana"}, {&FileIdentity::SetLastName, "Horvat"},
        {&FileIdentity::SetBirthDate, "01.02.1990"}, {&FileIdentity::SetBirthPlace, "Split"},
        {&FileIdentity::SetGender, "Z"}, {&FileIdentity::SetResidence, std::string(100, 'R')},
        {&FileIdentity::SetOib, "12345678901"}, {&FileIdentity::SetEmployer, "E"},
        {&FileIdentity::SetDepartment, "D"}, {&FileIdentity::SetFunction, "F"},
        {&FileIdentity::SetReferenceNumber, "42"}, {&FileIdentity::SetAdditional, std::string("a\0b", 3)},
        {&FileIdentity::SetNationality, "HRV"}};
    for (const auto& [setter, value] : values)
        (written.*setter)(value);

    // File content as it comes back from the card: record, then unused 00 tail.
    bytes content = written.GetData();
    content.resize(content.size() + 64, 0x00);
    auto read = Make<FileIdentity>("CD00CD01");
    read.SetData(content);
    // The zero tail is dropped when parsing, so the re-encoding equals what was written.
    EXPECT_EQ(written.GetData(), read.GetData());
    EXPECT_EQ(std::string(100, 'R'), read.GetResidence());
    EXPECT_EQ(std::string("a\0b", 3), read.GetAdditional());
    EXPECT_EQ("12345678901", read.GetOib());
    EXPECT_EQ("HRV", read.GetNationality());
    EXPECT_EQ(0x81, read.GetData()[1]) << "record over 127 bytes takes the 81 length form";
}

TEST_F(FileRecords, SettingTheSameValueRaisesNothingAndKeepsData)
{
    auto identity = Make<FileIdentity>("CD00CD01");
    identity.SetOib("123");
    const bytes before = identity.GetData();
    Listen(identity);
    // An equal value neither raises a change nor re-encodes the data.
    identity.SetOib("123");
    EXPECT_TRUE(raised.empty());
    EXPECT_EQ(before, identity.GetData());
    identity.SetOib("124");
    EXPECT_EQ((std::vector<std::string>{"Oib"}), raised);
    EXPECT_NE(before, identity.GetData());
}

TEST_F(FileRecords, BlankFilesGiveEmptyFieldsAndNoChange)
{
    // Empty content, all 00 and all FF each count as a blank file.
    for (const bytes& blank : {bytes{}, bytes(32, 0x00), bytes(32, 0xFF)}) {
        auto identity = Make<FileIdentity>("CD00CD01");
        identity.SetData(blank);
        EXPECT_FALSE(identity.GetIsChanged());
        // A blank file leaves the data empty instead of encoding empty fields.
        EXPECT_TRUE(identity.GetData().empty());
        auto info = Make<FileCardInfo>("CD00CD03");
        info.SetData(blank);
        EXPECT_FALSE(info.GetIsChanged());
        EXPECT_TRUE(info.GetData().empty());
    }
}

TEST_F(FileRecords, CardInfoEncodesEveryFieldAndParsesAfterOtherElements)
{
    auto info = Make<FileCardInfo>("CD00CD03");
    info.SerializeData();
    // With no values set, the encoding is tag 04 holding all five children 01 to 05, each empty.
    EXPECT_EQ(Hex("04 0A 01 00 02 00 03 00 04 00 05 00"), info.GetData());

    Listen(info);
    // An element before the record and a duplicate child: the first one counts.
    info.SetData(Hex("09 01 FF 04 11 01 02 31 32 03 04 32 30 33 30 01 01 39 05 02 48 52"));
    EXPECT_EQ("12", info.GetCardNumber());
    EXPECT_EQ("2030", info.GetExpirationDate());
    EXPECT_EQ("HR", info.GetIssuingState());
    // Changes are raised in field order.
    EXPECT_EQ((std::vector<std::string>{"CardNumber", "ExpirationDate", "IssuingState"}), raised);
    // Re-encoded with children 01 to 05 in order, the missing 02 and 04 written empty and the
    // duplicate dropped: 4 + 2 + 6 + 2 + 4 = 18 bytes, length 0x12.
    EXPECT_EQ(Hex("04 12 01 02 31 32 02 00 03 04 32 30 33 30 04 00 05 02 48 52"), info.GetData());
}

TEST_F(FileRecords, PictureAlwaysEncodesItsElement)
{
    auto picture = Make<FilePicture>("CD00CD02");
    Listen(picture);
    picture.SetData({});
    EXPECT_TRUE(picture.GetPicture().empty());
    // Even with no picture, element 02 with length 0 is written.
    EXPECT_EQ(Hex("02 00"), picture.GetData());

    bytes jpeg(300, 0xAB);
    // 82 means two length bytes follow, and 01 2C is 300, the size of the image.
    bytes content = Hex("02 82 01 2C");
    content.insert(content.end(), jpeg.begin(), jpeg.end());
    picture.SetData(content);
    EXPECT_EQ(jpeg, picture.GetPicture());
    EXPECT_EQ(content, picture.GetData());
    // Setting picture data raises no property change.
    EXPECT_TRUE(raised.empty());
}

TEST_F(FileRecords, CertificateContentForms)
{
    struct Case {
        const char* content;
        const char* certificate;
        const char* data;
    };
    // Each case gives the file content, the certificate expected from it and the re-encoded data,
    // in which the certificate is wrapped as tag 03 with its length.
    const Case cases[] = {
        {"", "", "0300"},
        // Bare DER followed by the file's unused tail.
        {"30 03 02 01 05 00 00 00", "3003020105", "03053003020105"},
        // Bare DER whose own last byte is 00: the header decides, the 00 stays.
        {"30 04 02 02 01 00 00 00", "300402020100", "0306300402020100"},
        {"30 04 02 02 01 00", "300402020100", "0306300402020100"},
        // Wrapped: the zero inside the wrapper stays.
        {"03 02 30 00", "3000", "03023000"},
        {"03 02 30 00 00 00", "3000", "03023000"},
        // Neither form: nothing.
        {"04 02 30 00", "", "0300"},
    };
    for (const auto& c : cases) {
        auto file = Make<FileCertificate>("C000C001");
        file.SetData(Hex(c.content));
        EXPECT_EQ(c.certificate, HexText(file.GetCertificateData())) << c.content;
        EXPECT_EQ(c.data, HexText(file.GetData())) << c.content;
        EXPECT_FALSE(file.GetIsChanged());
    }
}

TEST_F(FileRecords, CertificateWithLongFormHeaderIsCutAtItsEnd)
{
    bytes der = Hex("30 82 01 00");
    // The four-byte header is followed by 0x100 body bytes, all zero, so only the header can show
    // where the certificate ends.
    der.resize(4 + 0x100, 0x00); // the certificate's own bytes, all zero
    bytes content = der;
    content.resize(content.size() + 100, 0x00);
    auto file = Make<FileCertificate>("C000C001");
    file.SetData(content);
    EXPECT_EQ(der, file.GetCertificateData());
    // A parsed certificate reports generation 1 until SetGeneration changes it.
    EXPECT_EQ(1, file.GetGeneration());
    file.SetGeneration(2);
    EXPECT_EQ(2, file.GetGeneration());
}

TEST_F(FileRecords, ValuesTooLargeForAFileAreRefusedAndDataKept)
{
    auto identity = Make<FileIdentity>("CD00CD01");
    identity.SetFirstName("Ana");
    const bytes before = identity.GetData();
    try {
        // 0x10000 bytes is one more than a two-byte length can hold.
        identity.SetLastName(std::string(0x10000, 'x'));
        FAIL() << "expected -4";
    } catch (const TerminalException& e) {
        EXPECT_EQ(ErrorCode::InvalidArgument, e.code);
        EXPECT_EQ("Tag value to large.", e.message);
    }
    // The refused setter leaves the encoded data as it was, although the field itself already
    // holds the new value.
    EXPECT_EQ(before, identity.GetData());
    EXPECT_EQ(0x10000u, identity.GetLastName().size());

    // Each field fits, the record does not: refused rather than written with a
    // wrapped length.
    auto large = Make<FileIdentity>("CD00CD01");
    // Each 40000-byte value fits in a two-byte length, but together they push the record past
    // 0xFFFF.
    large.SetFirstName(std::string(40000, 'a'));
    EXPECT_THROW(large.SetLastName(std::string(40000, 'b')), TerminalException);

    auto picture = Make<FilePicture>("CD00CD02");
    picture.SetPicture(bytes(0x10000, 1));
    // SetPicture does not encode; the size is refused only when SerializeData encodes.
    EXPECT_THROW(picture.SerializeData(), TerminalException);
}

namespace {

// One malformed content: a name for the failure message, the parser of the record it is fed to,
// and the bytes.
struct Hostile {
    const char* name;
    std::function<void(ScriptedHandler&, const bytes&)> parse;
    bytes content;
};

void ParseIdentity(ScriptedHandler& h, const bytes& content)
{
    FileIdentity record(h, "CD00CD01", FileType::TransparentEF, 0, {}, 0);
    // A field set before parsing, so a refusal can be shown to leave it in place.
    record.SetFirstName("kept");
    try {
        record.SetData(content);
    } catch (...) {
        EXPECT_EQ("kept", record.GetFirstName()) << "a refused record changes no field";
        // Rethrown so that the caller still sees the refusal.
        throw;
    }
}

void ParseCardInfo(ScriptedHandler& h, const bytes& content)
{
    FileCardInfo record(h, "CD00CD03", FileType::TransparentEF, 0, {}, 0);
    record.SetData(content);
}

void ParsePicture(ScriptedHandler& h, const bytes& content)
{
    FilePicture record(h, "CD00CD02", FileType::TransparentEF, 0, {}, 0);
    record.SetData(content);
}

void ParseCertificate(ScriptedHandler& h, const bytes& content)
{
    FileCertificate record(h, "C000C001", FileType::TransparentEF, 0, {}, 0);
    record.SetData(content);
}

bytes Repeat(std::size_t count, std::uint8_t value, const bytes& prefix = {})
{
    // The prefix followed by count copies of value.
    bytes out = prefix;
    out.resize(prefix.size() + count, value);
    return out;
}

} // namespace

TEST_F(FileRecords, HostileContentRaisesAClearError)
{
    // Covers truncated records, children that run past their parent or the content, cut length
    // fields, unusual length forms, and contents over 64 KiB. The 64 KiB cases are refused for
    // their size even though everything after a valid start is zero tail.
    const std::vector<Hostile> cases{
        {"identity truncated record", ParseIdentity, Hex("01 20 01 03 41")},
        {"identity child past parent", ParseIdentity, Hex("01 05 01 09 41 42 43")},
        {"identity child length cut", ParseIdentity, Hex("01 03 01 82 00")},
        {"identity child tag only", ParseIdentity, Hex("01 01 01")},
        {"identity length 83", ParseIdentity, Hex("01 83 00 00 01")},
        {"identity length 80", ParseIdentity, Hex("01 80 00 00")},
        {"identity length field cut", ParseIdentity, Hex("01 81")},
        {"identity tag only", ParseIdentity, Hex("01")},
        {"identity long tag cut", ParseIdentity, Hex("1F 81")},
        {"identity sibling past end", ParseIdentity, Hex("09 05 00 01")},
        {"identity over 64 KiB", ParseIdentity, Repeat(0x10000, 0x00, Hex("01 00"))},
        {"card info truncated", ParseCardInfo, Hex("04 0A 01 02 31")},
        {"card info child past parent", ParseCardInfo, Hex("04 04 01 7F 31 32")},
        {"card info bad child length", ParseCardInfo, Hex("04 04 01 84 00 00")},
        {"picture truncated", ParsePicture, Repeat(10, 0xAB, Hex("02 82 01 00"))},
        {"picture length FF", ParsePicture, Hex("02 FF 00")},
        {"certificate one byte", ParseCertificate, Hex("30")},
        {"certificate length cut", ParseCertificate, Hex("30 82 01")},
        {"certificate body truncated", ParseCertificate, Repeat(10, 0x11, Hex("30 82 01 00"))},
        {"certificate indefinite length", ParseCertificate, Hex("30 80 02 01 05 00 00")},
        {"certificate length of 5 bytes", ParseCertificate, Hex("30 85 00 00 00 00 03 02 01 05")},
        {"certificate length beyond 4 GiB", ParseCertificate, Hex("30 84 FF FF FF FF 00")},
        {"certificate wrapper truncated", ParseCertificate, Hex("03 05 30 00")},
        {"certificate over 64 KiB", ParseCertificate, Repeat(0x10000, 0x00, Hex("30 03 02 01 05"))},
    };
    for (const auto& c : cases) {
        try {
            // Any exception other than TerminalException escapes the catch and fails the test.
            c.parse(handler, c.content);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const TerminalException& e) {
            // Every refusal, whatever the record, carries InvalidArgument and a message that is
            // not empty.
            EXPECT_EQ(ErrorCode::InvalidArgument, e.code) << c.name;
            EXPECT_FALSE(e.message.empty()) << c.name;
        }
    }
}
