#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/VirtualCardHandler.h"

#include "Terminal/Foundation/TerminalException.h"

#include "tests/Terminal/Support/CatchTerminal.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Dov::Ziruvorozo::Terminal;
using namespace Dov::Ziruvorozo::Terminal::Vcard;
using Dov::Ziruvorozo::Terminal::Testing::CatchTerminal;

namespace {

TEST(VirtualCardHandlerTest, CarriesCommandsAndCountsThem)
{
    auto card = std::make_shared<VirtualCard>(MakeBlankImage());
    VirtualCardHandler handler(card);
    EXPECT_EQ(handler.GetMaxDataLength(), 255);
    EXPECT_TRUE(handler.IsPresent());

    auto uid = handler.Send(MakeApdu(0xFF, 0xCA, 0x00, 0x00));
    EXPECT_EQ(uid.sw, 0x9000);
    EXPECT_EQ(uid.data.size(), 7u);
    auto status = handler.Send(MakeApdu(0x80, 0x81, 0x00, 0x00, {}, 1));
    EXPECT_EQ(status.data, bytes{1});
    // The card answers refusals as status words; judging them is the caller's job.
    EXPECT_EQ(handler.Send(MakeApdu(0x00, 0xA4, 0x09, 0x0C, {0xCD, 0x00})).sw, 0x6A82);
    EXPECT_EQ(handler.ApduCount(), 3u);
    EXPECT_EQ(card->CommandCount(), 3u);

    // A raw command goes out exactly as the producer encoded it.
    ApduCommand raw = MakeApdu(0x00, 0xA4, 0x00, 0x0C, {0x02, 0x3F, 0x00});
    raw.isRaw = true;
    EXPECT_EQ(handler.Send(raw).sw, 0x9000);
    handler.ResetApduCount();
    EXPECT_EQ(handler.ApduCount(), 0u);
}

TEST(VirtualCardHandlerTest, RemovalAndForeignResetAreReportedAsPcscWould)
{
    auto card = std::make_shared<VirtualCard>(MakeBlankImage());
    VirtualCardHandler handler(card);
    ASSERT_EQ(handler.Send(MakeApdu(0x00, 0xA4, 0x08, 0x0C, {0xD0, 0x03})).sw, 0x9000);

    handler.ResetByOther();
    EXPECT_EQ(CatchTerminal([&] { handler.Send(MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, 4)); }).code, ErrorCode::ConnectionReset);
    // Reported once; the card forgot its selection.
    EXPECT_EQ(handler.Send(MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, 4)).sw, 0x6986);

    handler.BeginTransaction();
    EXPECT_EQ(handler.TransactionDepth(), 1);
    handler.EndTransaction();

    handler.Remove();
    EXPECT_FALSE(handler.IsPresent());
    EXPECT_EQ(CatchTerminal([&] { handler.Send(MakeApdu(0xFF, 0xCA, 0x00, 0x00)); }).code, ErrorCode::CardRemoved);
    EXPECT_EQ(CatchTerminal([&] { handler.BeginTransaction(); }).code, ErrorCode::CardRemoved);
    handler.Insert();
    EXPECT_EQ(handler.Send(MakeApdu(0xFF, 0xCA, 0x00, 0x00)).sw, 0x9000);
}

} // namespace
