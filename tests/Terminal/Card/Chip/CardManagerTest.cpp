// The chip set-up of a blank chip's boot loader and the applet installation,
// command by command as the chip receives them, with the chip's refusals.
#include "Terminal/Card/CardManager.h"
#include "Terminal/Card/ChipCommands.h"

#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using Testing::CatchTerminal;
using Testing::Hex;
using Testing::ScriptedHandler;

// Each key is 32 hexadecimal characters, or 16 bytes; keys of 30 and 34 characters are refused
// below.
const std::string Kt = "8B5E0F3A6C17D2944AE3B1C70F69D25B";
const std::string Key = "9C3E71A0D54B28F6E1B7035A9D6C42E8";
const std::string Key2 = "00112233445566778899AABBCCDDEEFF";
const std::string Key3 = "FFEEDDCCBBAA99887766554433221100";
// The first byte is 0F, followed by 15 more bytes. The set-up writes the first byte on its own and
// the other 15 at the following address.
const std::string Historical = "0F2249E0177552AFF612259311070399";

// The defaults give the full set-up: all three keys and both historical byte strings, with no IO
// bytes and no fuse.
struct Values {
    std::string transport = Kt;
    std::string key1 = Key;
    std::string key2 = Key2;
    std::string key3 = Key3;
    std::string coldHistorical = Historical;
    std::string warmHistorical = Historical;
    std::string coldIo;
    std::string warmIo;
    bool fuse = false;
};

// Each call builds a fresh CardManager on the handler, so the commands sent are exactly those of
// InitializeChip.
void Initialize(ScriptedHandler& handler, const Values& v)
{
    CardManager manager(handler, "");
    manager.InitializeChip(v.transport, v.key1, v.key2, v.key3, v.coldHistorical, v.warmHistorical, v.coldIo,
                           v.warmIo, v.fuse);
}

// Upper-casing makes the comparison ignore the case of hex digits.
std::vector<std::string> Upper(std::vector<std::string> lines)
{
    for (auto& line : lines)
        for (auto& c : line)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return lines;
}

// Round-trips each line through Hex and HexText so expectations written with spaces compare equal
// to the compact text of the sent commands.
std::vector<std::string> Compact(std::initializer_list<std::string> lines)
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(Testing::HexText(Hex(line)));
    return Upper(out);
}

// The whole set-up as the window's initialisation asks for it: root applet,
// boot, the three keys, cold and warm historical bytes, protection.
TEST(CardManagerInitializeChip, SendsTheSetUpInOrder)
{
    ScriptedHandler handler;
    // Ten answers are queued, one per expected command, so Done() confirms none is left over.
    for (int i = 0; i < 10; ++i)
        handler.Answer("9000");
    Initialize(handler, Values{});
    // The keys are written to 05B6, 05E6 and 0616, each 0x30 apart. The cold historical bytes go
    // to 030A and 030B, and the warm ones to 032D and 032E.
    EXPECT_EQ(Upper(handler.SentHex()), Compact({
                                            "00A4040010" + Kt + "00",
                                            "00F0000000",
                                            "C0D605B610" + Key + "00",
                                            "C0D605E610" + Key2 + "00",
                                            "C0D6061610" + Key3 + "00",
                                            "C0D6030A01 0F 00",
                                            "C0D6030B0F 2249E0177552AFF612259311070399 00",
                                            "C0D6032D01 0F 00",
                                            "C0D6032E0F 2249E0177552AFF612259311070399 00",
                                            "0010000000",
                                        }));
    EXPECT_TRUE(handler.Done());
}

// Which values are written, and where; the fuse only on request.
TEST(CardManagerInitializeChip, WritesOnlyTheValuesGiven)
{
    struct Row {
        const char* name;
        std::function<void(Values&)> change;
        std::vector<std::string> afterKeys; // between the key writes and PROTECT
        bool fused;
    };
    const std::vector<Row> rows = {
        {"nothing of the answer to reset",
         [](Values& v) {
             v.coldHistorical.clear();
             v.warmHistorical.clear();
         },
         {},
         false},
        {"IO bytes, both",
         [](Values& v) {
             v.coldHistorical.clear();
             v.warmHistorical.clear();
             // Cold IO 8131FE is split into 81 at 02FA and 31FE at 02FB. Warm IO 11 is a single
             // byte, so 031D receives it and 031E gets a write with no data.
             v.coldIo = "8131FE";
             v.warmIo = "11";
         },
         Compact({"C0D602FA01 81 00", "C0D602FB02 31FE 00", "C0D6031D01 11 00", "C0D6031E 00"}),
         false},
        // Two characters: one byte, then a write without data.
        {"two-character historical bytes",
         [](Values& v) {
             v.coldHistorical = "00";
             v.warmHistorical.clear();
         },
         Compact({"C0D6030A01 00 00", "C0D6030B 00"}),
         false},
        {"warm only, fused",
         [](Values& v) {
             v.coldHistorical.clear();
             v.warmHistorical = "024142";
             v.fuse = true;
         },
         Compact({"C0D6032D01 02 00", "C0D6032E02 4142 00"}),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Values values;
        row.change(values);
        ScriptedHandler handler;
        // Twenty answers cover the longest row; answers left unused are not checked here.
        for (int i = 0; i < 20; ++i)
            handler.Answer("9000");
        Initialize(handler, values);
        std::vector<std::string> expected = Compact({"00A4040010" + Kt + "00", "00F0000000",
                                                     "C0D605B610" + Key + "00", "C0D605E610" + Key2 + "00",
                                                     "C0D6061610" + Key3 + "00"});
        expected.insert(expected.end(), row.afterKeys.begin(), row.afterKeys.end());
        expected.push_back("0010000000");
        // The fuse command follows protection and is sent only for the fused row.
        if (row.fused)
            expected.push_back("0000000000");
        EXPECT_EQ(Upper(handler.SentHex()), expected);
    }
}

// Values the chip must not see refuse the set-up before the first command.
TEST(CardManagerInitializeChip, RefusesBadValuesBeforeAnyCommand)
{
    struct Row {
        const char* name;
        std::function<void(Values&)> change;
        ErrorCode code;
        std::string message;
    };
    // These keys are one byte short and one byte over the required 32 characters.
    const std::string thirty = Key.substr(0, 30);
    const std::string thirtyFour = Key + "00";
    const std::vector<Row> rows = {
        {"empty transport key", [](Values& v) { v.transport.clear(); }, ErrorCode::InvalidArgument,
         "All required parameters not sent"},
        {"empty key 1", [](Values& v) { v.key1.clear(); }, ErrorCode::InvalidArgument,
         "All required parameters not sent"},
        {"empty key 3", [](Values& v) { v.key3.clear(); }, ErrorCode::InvalidArgument,
         "All required parameters not sent"},
        {"key of 30 characters", [&](Values& v) { v.key2 = thirty; }, ErrorCode::InvalidArgument, "Wrong key size"},
        {"key of 34 characters", [&](Values& v) { v.key1 = thirtyFour; }, ErrorCode::InvalidArgument,
         "Wrong key size"},
        {"transport key of 3 bytes", [](Values& v) { v.transport = "8B5E0F"; }, ErrorCode::InvalidArgument,
         "Invalid aid size."},
        {"key not hexadecimal", [](Values& v) { v.key3 = "9C3E71A0D54B28F6E1B7035A9D6C42EX"; },
         ErrorCode::InvalidArgument, ""},
        {"odd historical bytes", [](Values& v) { v.warmHistorical = "0F2"; }, ErrorCode::InvalidArgument, ""},
        {"one-character IO bytes", [](Values& v) { v.coldIo = "8"; }, ErrorCode::InvalidArgument, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Values values;
        row.change(values);
        ScriptedHandler handler;
        const auto e = CatchTerminal([&] { Initialize(handler, values); });
        EXPECT_EQ(e.code, row.code);
        // Rows with an empty message check only the error code.
        if (!row.message.empty()) {
            EXPECT_EQ(e.message, row.message);
        }
        EXPECT_TRUE(handler.sent.empty());
        // A key never reaches an exception's text.
        EXPECT_EQ(std::string(e.what()).find(Key), std::string::npos);
    }
}

// The chip's refusals, from a handler that passes every answer through and
// from one that raises like a card: the same error either way, and nothing
// sent after the refused command.
TEST(CardManagerInitializeChip, ChipRefusalsStopTheSetUp)
{
    struct Row {
        const char* name;
        int okBefore; // commands answered 9000 before the refusal
        const char* sw;
        ErrorCode code;
        std::string message;
    };
    // The same status 6984 maps to different errors depending on the step: on the select it means
    // a wrong transport key or a fused chip, and on a key write it gives the write-rule message.
    // Other refusals become InvalidResponse, with the status word as the message.
    const std::vector<Row> rows = {
        {"wrong transport key", 0, "6984", ErrorCode::InvalidOperation, "Wrong Kt or Fused card"},
        {"root applet missing", 0, "6A82", ErrorCode::InvalidResponse, "6A82"},
        {"boot refused", 1, "6985", ErrorCode::InvalidResponse, "6985"},
        {"key write before boot", 2, "6984", ErrorCode::InvalidArgument,
         "Number of data bytes in the APDU does not match Lc, the address is outside the allowed bounds or if the "
         "write command is sent before BOOT."},
        {"historical bytes refused", 6, "6A80", ErrorCode::InvalidResponse, "6A80"},
        {"protection refused", 9, "6D00", ErrorCode::InvalidResponse, "6D00"},
    };
    // The plain handler and the raising handler must both yield the same error.
    for (const bool raising : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (raising ? ", card handler" : ", plain handler"));
            ScriptedHandler handler;
            handler.raiseOnStatus = raising;
            for (int i = 0; i < row.okBefore; ++i)
                handler.Answer("9000");
            handler.Answer(row.sw);
            const auto e = CatchTerminal([&] { Initialize(handler, Values{}); });
            EXPECT_EQ(e.code, row.code);
            EXPECT_EQ(e.message, row.message);
            // The status word is rebuilt from the two bytes of sw, so "6A82" gives 0x6A82.
            EXPECT_EQ(e.StatusWord(), Hex(row.sw)[0] << 8 | Hex(row.sw)[1]);
            // The refused command must be the last one sent: okBefore answers, plus the refusal
            // itself.
            EXPECT_EQ(handler.sent.size(), std::size_t(row.okBefore + 1));
        }
    }
}

TEST(ChipCommands, SelectAndWriteCheckTheirArguments)
{
    ScriptedHandler handler;
    // Select refuses a three-byte AID before sending anything, and Write refuses addresses of two
    // and four bytes.
    EXPECT_EQ(CatchTerminal([&] { Select(handler, Hex("A00000")); }).message, "Invalid aid size.");
    EXPECT_EQ(CatchTerminal([&] { Write(handler, Hex("C005"), Hex("00")); }).message, "Invalid address.");
    EXPECT_EQ(CatchTerminal([&] { Write(handler, Hex("C005B600"), Hex("00")); }).message, "Invalid address.");
    EXPECT_TRUE(handler.sent.empty());

    // A four-byte AID is sent, and even the 6283 status still ends in an error that carries
    // 0x6283.
    handler.Expect("00A4040004A0000001 00", "6283");
    const auto e = CatchTerminal([&] { Select(handler, Hex("A0000001")); });
    EXPECT_EQ(e.StatusWord(), 0x6283);
}

// The card manager switched off, and the applet instance installed with the
// window's values (privileges 04, parameters C9 00, no token).
TEST(CardManagerApplet, InstallAndDisableSendTheirCommands)
{
    ScriptedHandler handler;
    handler.raiseOnStatus = true;
    // Lc 30 is 48: 1 + 9 for the first argument, 1 + 15 for each of the two AIDs, 2 for privilege
    // 04, 3 for parameters C900 and 1 for the empty token.
    handler.Expect("80E60C00 30 09 717576696173656363 0F A0000005016961736563632E617070 0F "
                   "A0000005016961736563632E617070 01 04 02 C900 00 00",
                   "9000");
    handler.Expect("80E28000 07 007004DF3301FF 00", "9000");
    CardManager manager(handler, "");
    manager.InstallApplet("717576696173656363", "A0000005016961736563632E617070", "A0000005016961736563632E617070");
    DisableCardManager(handler);
    EXPECT_TRUE(handler.Done());

    ScriptedHandler refusing;
    refusing.Answer("6A80");
    // DisableCardManager throws on 6A80 even with a handler that does not raise on status words.
    EXPECT_EQ(CatchTerminal([&] { DisableCardManager(refusing); }).StatusWord(), 0x6A80);
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
