/*
 * Tests the file and applet commands against a ScriptedHandler that is loaded with expected
 * command hex strings and answers, or with exceptions to throw, and records what was sent. With
 * raiseOnStatus set, the handler raises refusing status words as the card object does; otherwise
 * it hands them back as answers, and several tests run both ways. Path-based calls first select
 * the MF and then the path below it, so most scripts begin with SelectMf. Content longer than 255
 * bytes is read and written in 255-byte pieces whose offsets must stay below 0x8000.
 */
#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/CardBase.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/Version.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using Testing::Hex;
using Testing::HexText;
using Testing::ScriptedHandler;

// SELECT of the MF by its identifier 3F00 with P2 0C, the first command of every path-based call
// here.
const char* const SelectMf = "00A4000C023F0000";

// Builds count copies of one hex byte, e.g. Filler(3) gives "ABABAB", for piece payloads and read
// answers.
std::string Filler(std::size_t count, const char* hexByte = "AB")
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += hexByte;
    return out;
}

// READ BINARY with a 16-bit offset in P1-P2 and one Le byte, e.g. ReadCommand(0x01FE, 0x5A) gives
// "00B001FE5A"; the ten hex digits fit the 16-byte buffer.
std::string ReadCommand(unsigned offset, unsigned le)
{
    char text[16];
    std::snprintf(text, sizeof text, "00B0%04X%02X", offset, le);
    return text;
}

// An FCP answer: size (when given), descriptor, identifier, attributes.
std::string Fcp(int size, const std::string& descriptor = "820101")
{
    std::string body;
    if (size >= 0) {
        char field[16];
        std::snprintf(field, sizeof field, "8002%04X", size);
        body += field;
    }
    body += descriptor + "8302CD02" "A1038C0107";
    char header[8];
    // The template length counts bytes, so hex digits are halved: Fcp(600) has 4 + 3 + 4 + 5 = 16
    // bytes and starts "6210".
    std::snprintf(header, sizeof header, "62%02X", static_cast<unsigned>(body.size() / 2));
    return header + body;
}

// Runs call and returns the TerminalException it throws, so tests can check code, message and
// details after the call.
template <typename F>
TerminalException Catch(F&& call)
{
    try {
        call();
    } catch (const TerminalException& e) {
        return e;
    }
    // When nothing is thrown the test fails here, and a placeholder InternalError exception is
    // returned so callers can still call Code().
    ADD_FAILURE() << "no TerminalException";
    return TerminalException(ErrorCode::InternalError, "none");
}

TEST(FileCommands, SelectApplet)
{
    ScriptedHandler refused;
    // A four-byte AID is refused with -4 before any command goes out, while the five-byte AID
    // below is sent with P1 04 and P2 0C.
    const TerminalException shortAid = Catch([&] { SelectApplet(refused, Hex("A0000001")); });
    EXPECT_EQ(-4, shortAid.Code());
    EXPECT_EQ("Invalid AID length.", shortAid.message);
    EXPECT_TRUE(refused.sent.empty());

    ScriptedHandler handler;
    handler.Expect("00A4040C05A000000001" "00", "9000").Expect("00A4040C05A000000002" "00", "6A82");
    SelectApplet(handler, Hex("A000000001"));
    const TerminalException notSelected = Catch([&] { SelectApplet(handler, Hex("A000000002")); });
    EXPECT_EQ(-5, notSelected.Code());
    EXPECT_EQ("Unable to select AID.", notSelected.message);
    EXPECT_TRUE(handler.Done());
}

TEST(FileCommands, SelectPathRaisesOnlyWhenAsked)
{
    ScriptedHandler handler;
    handler.Expect(SelectMf, "9000").Expect("00A4090C04CD00CD01" "00", "6A82");
    // With raising off, the refusal comes back as the status word of the result instead of an
    // exception; the P2 given is passed through to the SELECT.
    EXPECT_EQ(0x6A82, SelectPath(handler, "CD00CD01", 0x0C, false).sw);

    handler.Expect(SelectMf, "9000").Expect("00A4090404CD00CD01" "00", "6A82");
    const TerminalException e = Catch([&] { SelectPath(handler, "CD00CD01", 0x04, true); });
    EXPECT_EQ(-5, e.Code());
    EXPECT_EQ("6A82", e.message);
    EXPECT_TRUE(handler.Done());
}

TEST(FileCommands, FileExists)
{
    const struct {
        const char* answer;
        bool raiseOnStatus;
        // Only 9000 means the file exists; both refusals count as absent, even when the handler
        // raises 6A82, because FileExists absorbs it.
        bool exists;
    } cases[] = {{"9000", false, true}, {"6A82", false, false}, {"6282", false, false}, {"6A82", true, false}};
    for (const auto& c : cases) {
        ScriptedHandler handler;
        handler.raiseOnStatus = c.raiseOnStatus;
        handler.Expect(SelectMf, "9000").Expect("00A4090402D003" "00", c.answer);
        EXPECT_EQ(c.exists, FileExists(handler, "D003")) << c.answer;
    }
    ScriptedHandler removed;
    removed.Throw(ErrorCode::CardRemoved, "Card has been removed.");
    // Failures other than a refusal of the file, such as a removed card, pass out of FileExists
    // unchanged with their own code.
    EXPECT_EQ(-13, Catch([&] { FileExists(removed, "D003"); }).Code());
}

TEST(FileCommands, CreateFileWritesTheFcp)
{
    ScriptedHandler handler;
    // CD00CD02 makes CREATE FILE run in the parent CD00, so the parent is selected first. The FCP
    // carries size 0x0400, an empty 88 tag for short identifier 0, descriptor 01, identifier CD02
    // and the security attributes 0102 inside A1.
    handler.Expect(SelectMf, "9000")
        .Expect("00A4090402CD00" "00", "9000")
        .Expect("00E0000015" "62138002040088008201018302CD02A1048C020102" "00", "9000");
    CreateFile(handler, std::make_shared<File>(handler, "CD00CD02", FileType::TransparentEF, 0, Hex("0102"), 0x0400));
    EXPECT_TRUE(handler.Done());

    ScriptedHandler underMf;
    underMf.Expect(SelectMf, "9000")
        .Expect("00E000001" "4" "6212800200208801038201018302D003A1028C00" "00", "9000");
    // A one-element path needs only the MF selected, and short identifier 3 gives the 88 tag the
    // value 03.
    CreateFile(underMf, std::make_shared<File>(underMf, "D003", FileType::TransparentEF, 3, bytes{}, 0x20));
    EXPECT_TRUE(underMf.Done());

    ScriptedHandler otherType;
    otherType.Expect(SelectMf, "9000")
        .Expect("00E000000D" "620B8201388302DF01A1028C00" "00", "9000");
    // For a type other than a transparent EF the expected FCP has neither the 80 size nor the 88
    // tag, only the descriptor with the raw type byte 38.
    CreateFile(otherType, std::make_shared<File>(otherType, "DF01", static_cast<FileType>(0x38), 1, bytes{}, 0x20));
    EXPECT_TRUE(otherType.Done());

    ScriptedHandler shortPath;
    shortPath.Answer("9000");
    EXPECT_EQ(-4, Catch([&] {
        CreateFile(shortPath, std::make_shared<File>(shortPath, "D0", FileType::TransparentEF, 0, bytes{}, 1));
    }).Code());
    // The two-character path is refused with -4 only after the MF SELECT went out, so exactly one
    // command was sent.
    EXPECT_EQ(1u, shortPath.sent.size());
}

TEST(FileCommands, DeleteFile)
{
    ScriptedHandler handler;
    // The path is selected with P2 04 before the delete, and the test expects DeleteFile to finish
    // with the 6985 answer as scripted.
    handler.Expect(SelectMf, "9000").Expect("00A4090404C000C001" "00", "9000").Expect("00E4000000", "6985");
    DeleteFile(handler, "C000C001");
    EXPECT_TRUE(handler.Done());
}

// On a handler that returns refusals as answers, a refused SELECT stops the
// function with its status word: nothing acts on whatever was selected before.
TEST(FileCommands, RefusedSelectStopsTheFunction)
{
    const auto file = [](ICommandHandler& handler) {
        return std::make_shared<File>(handler, "CD00CD02", FileType::TransparentEF, 0, bytes{}, 0x10);
    };
    const struct {
        const char* name;
        std::vector<const char*> answers; // one per command, the refusal last
        std::function<void(ICommandHandler&)> run;
    } cases[] = {
        {"DeleteFile, file", {"9000", "6A82"}, [](ICommandHandler& h) { DeleteFile(h, "C000C001"); }},
        {"DeleteFile, root", {"6A82"}, [](ICommandHandler& h) { DeleteFile(h, "C000C001"); }},
        {"CreateFile, parent", {"9000", "6A82"}, [&](ICommandHandler& h) { CreateFile(h, file(h)); }},
        {"UpdateFile, root", {"6A82"}, [&](ICommandHandler& h) { UpdateFile(h, file(h)); }},
        {"FileExists, root", {"6A82"}, [](ICommandHandler& h) { FileExists(h, "D003"); }},
        {"SelectPath, root", {"6A82"}, [](ICommandHandler& h) { SelectPath(h, "D003", 0x0C, false); }},
    };
    // Each case queues just as many answers as the function is allowed to send, so an equal sent
    // count proves that no command followed the refused SELECT.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHandler handler;
        for (const char* answer : c.answers)
            handler.Answer(answer);
        const auto e = Catch([&] { c.run(handler); });
        EXPECT_EQ(-5, e.Code());
        EXPECT_EQ(0x6A82, e.StatusWord());
        EXPECT_EQ(c.answers.size(), handler.sent.size());
    }
}

// Only the card's refusal of the file means "does not exist"; a reset or a
// removal during the SELECT is not an answer and passes through.
TEST(FileCommands, FileExistsLetsResetAndRemovalThrough)
{
    for (ErrorCode code : {ErrorCode::ConnectionReset, ErrorCode::CardRemoved}) {
        ScriptedHandler handler;
        handler.Expect(SelectMf, "9000").Throw(code, "gone");
        // The thrown code equals the ErrorCode value, so the reset or removal comes out unchanged
        // instead of turning into "does not exist".
        EXPECT_EQ(static_cast<std::int32_t>(code), Catch([&] { FileExists(handler, "D003"); }).Code());
    }
}

TEST(FileCommands, UpdateFileInChunks)
{
    ScriptedHandler handler;
    // 600 bytes go out as pieces of 255 at 0x0000, 255 at 0x00FF and 90 (0x5A) at 0x01FE, each
    // offset being the previous one plus 255.
    handler.Expect(SelectMf, "9000").Expect("00A4090404CD00CD01" "00", "9000")
        .Expect("00D60000FF" + Filler(255) + "00", "9000")
        .Expect("00D600FFFF" + Filler(255) + "00", "9000")
        .Expect("00D601FE5A" + Filler(90) + "00", "9000");
    auto file = std::make_shared<File>(handler, "CD00CD01", FileType::TransparentEF, 0, bytes{}, 600);
    file->SetData(bytes(600, 0xAB));
    UpdateFile(handler, file);
    EXPECT_TRUE(handler.Done());

    ScriptedHandler empty;
    // A file with no data is still selected, but no UPDATE BINARY follows.
    empty.Expect(SelectMf, "9000").Expect("00A4090404CD00CD01" "00", "9000");
    UpdateFile(empty, std::make_shared<File>(empty, "CD00CD01", FileType::TransparentEF, 0, bytes{}, 600));
    EXPECT_TRUE(empty.Done());

    ScriptedHandler refused;
    // The handler does not raise, yet the second piece's 6581 still ends in an exception:
    // UpdateFile judges each piece itself, after two selects and two pieces, four sent.
    refused.Expect(SelectMf, "9000").Expect("00A4090404CD00CD01" "00", "9000").Answer("9000").Answer("6581");
    file->SetData(bytes(600, 0xAB));
    const TerminalException e = Catch([&] { UpdateFile(refused, file); });
    EXPECT_EQ("6581", e.message);
    EXPECT_EQ(4u, refused.sent.size());
}

TEST(FileCommands, UpdateCurrentFileWritesWithoutSelecting)
{
    ScriptedHandler handler;
    // Without a SELECT, 300 bytes split into 255 at offset 0 and 45 (0x2D) at 0x00FF.
    handler.Expect("00D60000FF" + Filler(255) + "00", "9000").Expect("00D600FF2D" + Filler(45) + "00", "9000");
    EXPECT_TRUE(UpdateCurrentFile(handler, bytes(300, 0xAB)));
    EXPECT_TRUE(handler.Done());

    ScriptedHandler empty;
    EXPECT_TRUE(UpdateCurrentFile(empty, bytes{}));
    EXPECT_TRUE(empty.sent.empty());

    // Whether the card answers or raises as the card object does, a refused
    // first piece wrote nothing: the caller selects the file and writes it.
    for (const bool raising : {false, true}) {
        ScriptedHandler noCurrentFile;
        noCurrentFile.raiseOnStatus = raising;
        noCurrentFile.Answer("6986");
        // False tells the caller that no file was current, and only that first piece was sent in
        // either handler mode.
        EXPECT_FALSE(UpdateCurrentFile(noCurrentFile, bytes(300, 0xAB)));
        EXPECT_EQ(1u, noCurrentFile.sent.size());
    }

    // A later piece refused is a failure: part of the content is written.
    ScriptedHandler later;
    later.raiseOnStatus = true;
    later.Answer("9000").Answer("6581");
    const TerminalException e = Catch([&] { UpdateCurrentFile(later, bytes(300, 0xAB)); });
    EXPECT_EQ("6581", e.message);

    // A card reset or removed on the way is no answer about the file.
    ScriptedHandler removed;
    removed.Throw(ErrorCode::CardRemoved, "Card removed.");
    // A failure of the connection is rethrown with its own code instead of being read as a
    // refusal.
    EXPECT_EQ(ErrorCode::CardRemoved, Catch([&] { UpdateCurrentFile(removed, bytes(3, 0xAB)); }).code);

    // Content beyond the 15-bit offsets is refused before anything is sent.
    ScriptedHandler large;
    // Checked before sending: this much content would need a piece that starts above 0x7FFF.
    EXPECT_EQ(-4, Catch([&] { UpdateCurrentFile(large, bytes(0x8000 + 255, 0x01)); }).Code());
    EXPECT_TRUE(large.sent.empty());
}

TEST(FileCommands, UpdateFileRefusesOffsetsBeyondFifteenBits)
{
    ScriptedHandler handler;
    auto file = std::make_shared<File>(handler, "CD00CD02", FileType::TransparentEF, 0, bytes{}, 0xFFFF);
    // With 255-byte pieces, the piece after the one at 0x7F80 would start above 0x7FFF, so
    // UpdateFile refuses the whole content before it writes anything.
    file->SetData(bytes(0x8000 + 255, 0x01)); // needs a chunk at 0x8000 with 255-byte chunks
    const TerminalException e = Catch([&] { UpdateFile(handler, file); });
    EXPECT_EQ(-4, e.Code());
    EXPECT_TRUE(handler.sent.empty()) << "nothing may be written before the refusal";

    // The largest file still addressable ends in a chunk that starts below 0x8000.
    ScriptedHandler edge;
    edge.Answer("9000").Answer("9000");
    // 0x8000 bytes take (32768 + 254) / 255 = 129 pieces; two more answers cover the two SELECTs.
    const std::size_t chunks = (0x8000 + 254) / 255;
    for (std::size_t i = 0; i < chunks; ++i)
        edge.Answer("9000");
    file->SetData(bytes(0x8000, 0x01));
    UpdateFile(edge, file);
    EXPECT_TRUE(edge.Done());
    // The last piece starts at 128 * 255 = 0x7F80, so its P1 is 0x7F and its length is 128.
    EXPECT_EQ(0x7F, edge.sent.back().p1);
}

TEST(FileCommands, ReadFileByFcpSize)
{
    ScriptedHandler handler;
    // With the FCP requested (P2 04), its 80 tag gives 600, so the reads stop after exactly 255 +
    // 255 + 90 bytes.
    handler.Expect(SelectMf, "9000").Expect("00A4090404CD00CD01" "00", Fcp(600) + "9000")
        .Expect(ReadCommand(0x0000, 0xFF), Filler(255, "01") + "9000")
        .Expect(ReadCommand(0x00FF, 0xFF), Filler(255, "02") + "9000")
        .Expect(ReadCommand(0x01FE, 0x5A), Filler(90, "03") + "9000");
    const auto file = ReadFile(handler, "CD00CD01", ReadType::Binary, true);
    EXPECT_TRUE(handler.Done());
    EXPECT_EQ("CD00CD01", file->GetName());
    EXPECT_EQ(600, file->GetSize());
    EXPECT_EQ(FileType::TransparentEF, file->GetType());
    // The security attributes come from the 8C value inside A1, and the type from the one-byte 82
    // descriptor.
    EXPECT_EQ(Hex("07"), file->GetSecurityAttributes());
    EXPECT_EQ(Hex(Filler(255, "01") + Filler(255, "02") + Filler(90, "03")), file->GetData());
}

TEST(FileCommands, ReadFileWithoutSize)
{
    // No FCP: maximum Le each time, until the end of the file is reported.
    ScriptedHandler eof;
    // With no FCP the SELECT uses P2 0C, and reading asks for 255 each time until 6282 comes with
    // the last bytes: 255 + 2 = 257.
    eof.Expect(SelectMf, "9000").Expect("00A4090C02D003" "00", "9000")
        .Expect(ReadCommand(0, 0xFF), Filler(255) + "9000").Expect(ReadCommand(0xFF, 0xFF), "0102" "6282");
    auto file = ReadFile(eof, "D003", ReadType::Binary, false);
    EXPECT_EQ(257u, file->GetData().size());
    EXPECT_EQ(257, file->GetSize());
    EXPECT_EQ(0, file->GetShortFileIdentifier());

    ScriptedHandler beyond;
    // 6B00 after some data ends the read with what was read; as the very first answer below it is
    // raised with the status word as message.
    beyond.Expect(SelectMf, "9000").Answer("9000").Answer(Filler(255) + "9000").Answer("6B00");
    EXPECT_EQ(255u, ReadFile(beyond, "D003", ReadType::Binary, false)->GetData().size());

    ScriptedHandler atStart;
    atStart.Expect(SelectMf, "9000").Answer("9000").Answer("6B00");
    EXPECT_EQ("6B00", Catch([&] { ReadFile(atStart, "D003", ReadType::Binary, false); }).message);

    // An FCP without 80: the size is what was read.
    ScriptedHandler noSize;
    noSize.Expect(SelectMf, "9000").Answer(Fcp(-1) + "9000").Answer(Filler(10) + "6282");
    file = ReadFile(noSize, "CD00CD02", ReadType::Binary, true);
    EXPECT_EQ(10, file->GetSize());
}

TEST(FileCommands, ReadFileLargestAddressableFile)
{
    ScriptedHandler handler;
    handler.Expect(SelectMf, "9000").Answer(Fcp(0x8000) + "9000");
    // Le shrinks only for the final piece: 0x8000 - 0x7F80 = 128 bytes at offset 0x7F80.
    for (unsigned offset = 0; offset < 0x8000; offset += 255) {
        const unsigned le = 0x8000 - offset < 255 ? 0x8000 - offset : 255;
        handler.Expect(ReadCommand(offset, le), Filler(le, "5A") + "9000");
    }
    const auto file = ReadFile(handler, "C000C001", ReadType::Binary, true);
    EXPECT_TRUE(handler.Done());
    EXPECT_EQ(0x8000, file->GetSize());
    EXPECT_EQ(0x8000u, file->GetData().size());
}

TEST(FileCommands, ReadFileFaults)
{
    // 9000 without data before the announced size used to loop for ever.
    ScriptedHandler stalled;
    stalled.Expect(SelectMf, "9000").Answer(Fcp(600) + "9000").Answer(Filler(255) + "9000").Answer("9000");
    const TerminalException noData = Catch([&] { ReadFile(stalled, "CD00CD01", ReadType::Binary, true); });
    EXPECT_EQ(-5, noData.Code());
    // The empty 9000 is the third read-side answer; the error is raised after the fourth command,
    // with no retry.
    EXPECT_EQ(4u, stalled.sent.size());

    // Without a size, the same answer after some data is an error too.
    ScriptedHandler stalledNoSize;
    stalledNoSize.Expect(SelectMf, "9000").Answer("9000").Answer(Filler(255) + "9000").Answer("9000");
    EXPECT_EQ(-5, Catch([&] { ReadFile(stalledNoSize, "D003", ReadType::Binary, false); }).Code());

    // More bytes than the FCP announces.
    ScriptedHandler tooMuch;
    // Seventeen bytes against an FCP size of 16 is an error, whether they come with 9000 or with
    // the end-of-file status 6282.
    tooMuch.Expect(SelectMf, "9000").Answer(Fcp(16) + "9000").Answer(Filler(17) + "9000");
    EXPECT_EQ(-5, Catch([&] { ReadFile(tooMuch, "D003", ReadType::Binary, true); }).Code());
    ScriptedHandler tooMuchAtEnd;
    tooMuchAtEnd.Expect(SelectMf, "9000").Answer(Fcp(16) + "9000").Answer(Filler(20) + "6282");
    EXPECT_EQ(-5, Catch([&] { ReadFile(tooMuchAtEnd, "D003", ReadType::Binary, true); }).Code());

    // A card that never ends a file without size: the offset stops at 15 bits.
    ScriptedHandler endless;
    endless.Expect(SelectMf, "9000").Answer("9000");
    // Offsets 0 to 0x7F80 in steps of 255 give 129 full answers; the next offset, 0x807F, is
    // refused with -4 before being sent.
    for (unsigned offset = 0; offset <= 0x7FFF; offset += 255)
        endless.Answer(Filler(255) + "9000");
    const TerminalException offset = Catch([&] { ReadFile(endless, "D003", ReadType::Binary, false); });
    EXPECT_EQ(-4, offset.Code());
    EXPECT_TRUE(endless.Done());
    for (const auto& command : endless.sent)
        EXPECT_EQ(0, command.p1 & 0x80) << "offset with bit 16 set went out";
}

TEST(FileCommands, ReadFileTypeMustBeOneByte)
{
    ScriptedHandler handler;
    // The descriptor 82 02 0101 has two bytes, so the type cannot be read, yet the two bytes of
    // data are read first.
    handler.Expect(SelectMf, "9000").Answer(Fcp(2, "82020101") + "9000").Answer("0102" "9000");
    const TerminalException e = Catch([&] { ReadFile(handler, "D003", ReadType::Binary, true); });
    EXPECT_EQ(-4, e.Code());
    EXPECT_EQ("File type not recognized.", e.message);
    EXPECT_EQ(3u, handler.sent.size()) << "the type is judged after reading";
}

TEST(FileCommands, ReadFileOddInstruction)
{
    ScriptedHandler handler;
    handler.Expect(SelectMf, "9000").Expect("00A4090402D003" "00", Fcp(5) + "9000")
        .Expect("00B10000" "04" "54020000" "07", "5305" "0102030405" "9000");
    const auto file = ReadFile(handler, "D003", ReadType::Odd, true);
    EXPECT_TRUE(handler.Done());
    EXPECT_EQ(Hex("0102030405"), file->GetData());
    EXPECT_EQ(5, file->GetSize());
}

// Hostile SELECT answers: every one ends in a TerminalException, never a crash.
TEST(FileCommands, ReadFileHostileFcp)
{
    // Each malformed template must raise -4 or -5. The queued reads let a parser that wrongly
    // accepted the template run on, so only a missing exception fails the case.
    const char* answers[] = {
        "62",                     // template without length
        "6210" "800200",          // template longer than the answer
        "6204" "80830100",        // unknown length form
        "6204" "8005" "0102",     // size value past its template
        "6203" "830100",          // no descriptor
        "6206" "8002" "0010" "8200", // empty descriptor
        "6208" "820101" "A183" "0000",
    };
    for (const char* fcp : answers) {
        ScriptedHandler handler;
        handler.Expect(SelectMf, "9000").AnswerBytes(Hex(std::string(fcp) + "9000"));
        for (int i = 0; i < 4; ++i)
            handler.Answer("0102" "6282");
        try {
            ReadFile(handler, "D003", ReadType::Binary, true);
            ADD_FAILURE() << fcp;
        } catch (const TerminalException& e) {
            EXPECT_TRUE(e.Code() == -4 || e.Code() == -5) << fcp << ": " << e.what();
        }
    }
}

TEST(FileCommands, ReadFileEnd)
{
    ScriptedHandler handler;
    // After the FCP (size 0x600) the first four bytes are read as a head, and the last 32 bytes
    // are then read at 0x04E0, which is the head's length 0x0500 less 32.
    handler.Expect(SelectMf, "9000").Expect("00A4090404C000C001" "00", Fcp(0x0600) + "9000")
        .Expect("00B0000004", "30820500" "9000")
        .Expect("00B004E020", Filler(32) + "9000");
    EXPECT_EQ(Hex(Filler(32)), ReadFileEnd(handler, "C000C001", 32));
    EXPECT_TRUE(handler.Done());

    const struct {
        const char* name;
        std::string select;
        std::string head;
    } empties[] = {
        {"selection refused", "6A82", ""},
        {"first read refused", Fcp(0x600) + "9000", "6986"},
        {"no size", Fcp(-1) + "9000", "30820500" "9000"},
        {"size below 5", Fcp(4) + "9000", "30820500" "9000"},
        {"length below 5", Fcp(0x600) + "9000", "3004" "9000"},
        {"length below count", Fcp(0x600) + "9000", "3010" "9000"},
    };
    for (const auto& c : empties) {
        ScriptedHandler h;
        h.Expect(SelectMf, "9000").AnswerBytes(Hex(c.select));
        if (!c.head.empty())
            h.AnswerBytes(Hex(c.head));
        EXPECT_TRUE(ReadFileEnd(h, "C000C001", 32).empty()) << c.name;
        EXPECT_TRUE(h.Done()) << c.name;
    }

    // Heads that are too short, have a truncated length, use the three-byte length form, or carry
    // no data raise -4 or -5 instead of returning empty.
    for (const char* head : {"30" "9000", "3082" "9000", "3083010000" "9000", "9000"}) {
        ScriptedHandler h;
        h.Expect(SelectMf, "9000").AnswerBytes(Hex(Fcp(0x600) + "9000")).Answer(head);
        const int code = Catch([&] { ReadFileEnd(h, "C000C001", 32); }).Code();
        EXPECT_TRUE(code == -4 || code == -5) << head;
    }
}

TEST(FileCommands, AppletStatus)
{
    const struct {
        const char* answer;
        int status; // -1: raises
    } cases[] = {{"6700", 0}, {"03" "9000", 3}, {"05" "6282", 5}, {"0304" "9000", -1}, {"9000", -1}, {"6A82", -1}};
    for (const auto& c : cases) {
        ScriptedHandler handler;
        handler.Expect("8081000001", c.answer);
        if (c.status >= 0) {
            EXPECT_EQ(c.status, GetAppletStatus(handler)) << c.answer;
        } else {
            const TerminalException e = Catch([&] { GetAppletStatus(handler); });
            EXPECT_EQ(-5, e.Code());
            EXPECT_EQ("Invalid applet status.", e.message);
        }
    }

    ScriptedHandler set;
    // 6 is outside the accepted range and is refused with -4 before sending; 5 goes out as a
    // one-byte data field.
    const TerminalException e = Catch([&] { SetAppletStatus(set, 6); });
    EXPECT_EQ(-4, e.Code());
    EXPECT_EQ("Invalid status code. Value:6", e.message);
    EXPECT_TRUE(set.sent.empty());
    set.Expect("808000000105" "00", "9000");
    SetAppletStatus(set, 5);
    EXPECT_TRUE(set.Done());
}

TEST(FileCommands, AppletVersion)
{
    ScriptedHandler handler;
    handler.Expect("8026000000", "0200010002" "4142" "9000");
    const Version version = GetAppletVersion(handler);
    EXPECT_EQ(1, version.Number1);
    EXPECT_EQ(2, version.Number2);
    EXPECT_EQ(0, version.Number3);
    EXPECT_EQ(0, version.Number4);
    EXPECT_EQ("AB", version.Text);

    ScriptedHandler five;
    five.Answer("05" "0001000200030004FFFF" "9000");
    const Version v5 = GetAppletVersion(five);
    EXPECT_EQ(4, v5.Number4);
    EXPECT_EQ("", v5.Text);

    const struct {
        const char* answer;
        const char* message;
    } bad[] = {
        {"9000", "Response data is too small"},
        {"00" "9000", "Invalid version value"},
        {"020001" "9000", "Response data is too small"},
        {"FF" "9000", "Response data is too small"},
    };
    for (const auto& c : bad) {
        ScriptedHandler h;
        h.Answer(c.answer);
        const TerminalException e = Catch([&] { GetAppletVersion(h); });
        EXPECT_EQ(-5, e.Code()) << c.answer;
        EXPECT_EQ(c.message, e.message) << c.answer;
    }
}

TEST(FileCommands, UuidThroughABareChannel)
{
    ScriptedHandler handler;
    // GET DATA for the UID: the data as hex on success, and an empty string on the refusal 6A81
    // instead of an exception.
    handler.Expect("FFCA000000", "04A1B2C3" "9000").Expect("FFCA000000", "6A81");
    EXPECT_EQ("04A1B2C3", GetUuid(handler));
    EXPECT_EQ("", GetUuid(handler));
}

// A card whose own Send judges status words, as the card object does.
class JudgingCard : public CardBase {
public:
    using CardBase::CardBase;
    int ownSends = 0;
    ApduResponse Send(const ApduCommand& command) override
    {
        ++ownSends;
        return CardBase::Send(command);
    }
};

TEST(FileCommands, UuidThroughTheCardBaseItself)
{
    auto connection = std::make_shared<ScriptedHandler>();
    connection->Expect("FFCA000000", "04A1B2C3" "9000").Expect("FFCA000000", "6A81");
    JudgingCard card("Reader 0", connection);
    EXPECT_EQ("04A1B2C3", GetUuid(card));
    EXPECT_EQ("", GetUuid(card));
    // GetUuid skips the card's own Send, so its status checking does not raise on 6A81 and the
    // empty string still comes back.
    EXPECT_EQ(0, card.ownSends);
    EXPECT_TRUE(connection->Done());
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
