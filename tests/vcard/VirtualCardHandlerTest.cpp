/*
 * Drives VirtualCardHandler over in-process virtual cards. The tests cover commands passing and
 * being counted, removal and a foreign reset surfacing as ConnectionReset and CardRemoved, and a
 * boot-loader chip taken through its whole initialisation with Send, Reset and Insert. The last
 * test also uses the library's applet status functions. Each test builds its own card and handler,
 * so no state carries over.
 */
#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/ChipTesting.h"
#include "tests/vcard/VirtualCardHandler.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Foundation/TerminalException.h"

#include "tests/Terminal/Support/CatchTerminal.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Dov::Ziruvorozo::Terminal;
using namespace Dov::Ziruvorozo::Terminal::Vcard;
using Dov::Ziruvorozo::Terminal::Testing::CatchTerminal;
namespace Chip = Dov::Ziruvorozo::Terminal::Vcard::Testing;

namespace {

TEST(VirtualCardHandlerTest, CarriesCommandsAndCountsThem)
{
    auto card = std::make_shared<VirtualCard>(MakeBlankImage());
    VirtualCardHandler handler(card);
    EXPECT_EQ(handler.GetMaxDataLength(), 255);
    EXPECT_TRUE(handler.IsPresent());

    // The blank image answers this command with seven data bytes and 9000.
    auto uid = handler.Send(MakeApdu(0xFF, 0xCA, 0x00, 0x00));
    EXPECT_EQ(uid.sw, 0x9000);
    EXPECT_EQ(uid.data.size(), 7u);
    auto status = handler.Send(MakeApdu(0x80, 0x81, 0x00, 0x00, {}, 1));
    EXPECT_EQ(status.data, bytes{1});
    // The card answers refusals as status words; judging them is the caller's job.
    EXPECT_EQ(handler.Send(MakeApdu(0x00, 0xA4, 0x09, 0x0C, {0xCD, 0x00})).sw, 0x6A82);
    // Each Send is counted once by the handler and once by the card, so both counts agree.
    EXPECT_EQ(handler.ApduCount(), 3u);
    EXPECT_EQ(card->CommandCount(), 3u);

    // A raw command goes out exactly as the producer encoded it.
    ApduCommand raw = MakeApdu(0x00, 0xA4, 0x00, 0x0C, {0x02, 0x3F, 0x00});
    raw.isRaw = true;
    EXPECT_EQ(handler.Send(raw).sw, 0x9000);
    // Only the handler's counter is cleared; the card's CommandCount is left as it was.
    handler.ResetApduCount();
    EXPECT_EQ(handler.ApduCount(), 0u);
}

TEST(VirtualCardHandlerTest, RemovalAndForeignResetAreReportedAsPcscWould)
{
    auto card = std::make_shared<VirtualCard>(MakeBlankImage());
    VirtualCardHandler handler(card);
    // A file is selected first so the foreign reset can be seen to drop it.
    ASSERT_EQ(handler.Send(MakeApdu(0x00, 0xA4, 0x08, 0x0C, {0xD0, 0x03})).sw, 0x9000);

    handler.ResetByOther();
    // The first command after ResetByOther fails without reaching the card, and the flag is
    // cleared.
    EXPECT_EQ(CatchTerminal([&] { handler.Send(MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, 4)); }).code, ErrorCode::ConnectionReset);
    // Reported once; the card forgot its selection.
    EXPECT_EQ(handler.Send(MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, 4)).sw, 0x6986);

    // Depth goes up on Begin and back down on End, so the next check starts from zero.
    handler.BeginTransaction();
    EXPECT_EQ(handler.TransactionDepth(), 1);
    handler.EndTransaction();

    handler.Remove();
    EXPECT_FALSE(handler.IsPresent());
    // Once removed, both Send and BeginTransaction raise CardRemoved before any card access.
    EXPECT_EQ(CatchTerminal([&] { handler.Send(MakeApdu(0xFF, 0xCA, 0x00, 0x00)); }).code, ErrorCode::CardRemoved);
    EXPECT_EQ(CatchTerminal([&] { handler.BeginTransaction(); }).code, ErrorCode::CardRemoved);
    // Insert powers the card on again and restores presence, so commands flow once more.
    handler.Insert();
    EXPECT_EQ(handler.Send(MakeApdu(0xFF, 0xCA, 0x00, 0x00)).sw, 0x9000);
}

// Lib copies card-side Bytes into the library's bytes; LibHex parses hex first.
bytes Lib(const Bytes& data) { return bytes(data.begin(), data.end()); }
bytes LibHex(const std::string& hex) { return Lib(BytesOfHex(hex)); }

// The chip's initialisation as the library's command channel carries it:
// every command with Le 00, the applet status read by the library's own
// command function, the resets through the handler.
TEST(VirtualCardHandlerTest, BootLoaderChipIsInitialisedThroughTheCommandChannel)
{
    auto card = std::make_shared<VirtualCard>(MakeBootLoaderImage());
    VirtualCardHandler handler(card);
    // An uninitialised boot-loader image reports applet status 0.
    EXPECT_EQ(GetAppletStatus(handler), 0);
    // The helper keeps only the status word and sends no Le.
    auto send = [&handler](std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const bytes& data) {
        return handler.Send(MakeApdu(cla, ins, p1, p2, data)).sw;
    };
    EXPECT_EQ(send(0x00, 0xA4, 0x04, 0x00, LibHex(kChipTransportKey)), 0x9000);
    EXPECT_EQ(send(0x00, 0xF0, 0x00, 0x00, {}), 0x9000);
    // Each address is split across P1 and P2: 0x05B6 gives P1 0x05 and P2 0xB6.
    for (std::uint16_t address : {0x05B6, 0x05E6, 0x0616})
        EXPECT_EQ(send(0xC0, 0xD6, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                       LibHex(Chip::kCardManagerKey)),
                  0x9000);
    EXPECT_EQ(send(0xC0, 0xD6, 0x03, 0x0A, {0x0F}), 0x9000);
    // substr(2) drops the constant's first two hex characters, one byte, before it is written.
    EXPECT_EQ(send(0xC0, 0xD6, 0x03, 0x0B, LibHex(std::string(Chip::kEidHistoricalBytes).substr(2))), 0x9000);
    EXPECT_EQ(send(0xC0, 0xD6, 0x03, 0x2D, {0x00}), 0x9000);
    EXPECT_EQ(send(0xC0, 0xD6, 0x03, 0x2E, {}), 0x9000); // an empty write
    EXPECT_EQ(send(0x00, 0x10, 0x00, 0x00, {}), 0x9000);

    // A warm reset through the handler, after which the answer to reset is checked.
    handler.Reset();
    EXPECT_EQ(HexOf(card->Atr()), "3BF01300008131FE45E8");
    for (const auto& package : Chip::InitialisationPackages()) {
        // The install data starts with the AID's length byte, then the AID, then the fixed
        // trailing bytes.
        bytes install(1, static_cast<std::uint8_t>(package.aid.size()));
        install.insert(install.end(), package.aid.begin(), package.aid.end());
        const bytes domain = LibHex("08A000000151000000000000");
        install.insert(install.end(), domain.begin(), domain.end());
        ASSERT_EQ(send(0x80, 0xE6, 0x02, 0x00, install), 0x9000);
        const Bytes block = Chip::LoadFileDataBlock(Chip::LoadFileImage(package));
        std::uint8_t number = 0;
        // The load block goes out in pieces of at most 255 bytes, with the piece number in P2 and
        // P1 0x80 on the last. For example, a 600-byte block goes as 255, 255 and 90 bytes with P2
        // 0, 1 and 2, and only the third carries 0x80.
        for (std::size_t offset = 0; offset < block.size(); offset += 255, ++number) {
            const std::size_t n = std::min<std::size_t>(255, block.size() - offset);
            const bytes piece(block.begin() + static_cast<std::ptrdiff_t>(offset),
                              block.begin() + static_cast<std::ptrdiff_t>(offset + n));
            ASSERT_EQ(send(0x80, 0xE8, offset + n == block.size() ? 0x80 : 0x00, number, piece), 0x9000);
        }
    }
    EXPECT_EQ(send(0x80, 0xE6, 0x0C, 0x00,
                   LibHex("09717576696173656363" "0FA0000005016961736563632E617070" "0FA0000005016961736563632E617070"
                          "0104" "02C900" "00")),
              0x9000);
    EXPECT_EQ(send(0x80, 0xE2, 0x80, 0x00, LibHex("007004DF3301FF")), 0x9000);
    // Insert powers the card on again, so the cold answer to reset is compared here.
    handler.Insert(); // a power-on: the cold answer
    EXPECT_EQ(HexOf(card->Atr()), Chip::kInitialisedAtr);
    EXPECT_EQ(GetAppletStatus(handler), 1);
    // The status written through the handler is checked on the card's own snapshot.
    SetAppletStatus(handler, 2);
    EXPECT_EQ(card->Snapshot().appletStatus, 2);
}

} // namespace
