// The vcard program through the real PC/SC stack: pcscd with the vpcd reader
// driver. Skips when no pcscd with the virtual readers answers (fails under
// CI=true).
#include "tests/e2e/SkipOrFail.h"
#include "tests/e2e/VcardProcess.h"
#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/FamilyImages.h"
#include "tests/vcard/TestHostChannel.h"

#include <gtest/gtest.h>
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Dov::Ziruvorozo::Terminal::Vcard;

namespace {

const char* const kReader = "Virtual PCD 00 00";

class PcscContext {
public:
    PcscContext() { ok_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) == SCARD_S_SUCCESS; }
    ~PcscContext()
    {
        if (ok_)
            SCardReleaseContext(context_);
    }
    bool Ok() const { return ok_; }
    SCARDCONTEXT Get() const { return context_; }

    bool HasReader(const std::string& name)
    {
        DWORD size = 0;
        if (SCardListReaders(context_, nullptr, nullptr, &size) != SCARD_S_SUCCESS)
            return false;
        std::string list(size, '\0');
        if (SCardListReaders(context_, nullptr, list.data(), &size) != SCARD_S_SUCCESS)
            return false;
        for (const char* p = list.c_str(); *p != '\0'; p += std::strlen(p) + 1)
            if (name == p)
                return true;
        return false;
    }

    // Waits until the reader's state has `flag` (SCARD_STATE_PRESENT or SCARD_STATE_EMPTY).
    bool WaitForState(DWORD flag, int milliseconds = 60000)
    {
        SCARD_READERSTATE state{};
        state.szReader = kReader;
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            LONG rv = SCardGetStatusChange(context_, 500, &state, 1);
            if (rv == SCARD_S_SUCCESS) {
                if (state.dwEventState & flag)
                    return true;
                state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
            } else if (rv != SCARD_E_TIMEOUT) {
                return false;
            }
        }
        return false;
    }

private:
    SCARDCONTEXT context_ = 0;
    bool ok_ = false;
};

std::string TempDir()
{
    char pattern[] = "/tmp/vcard-pcsc-XXXXXX";
    char* dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "/tmp";
}

Bytes Transmit(SCARDHANDLE card, DWORD protocol, const Bytes& command, LONG* result = nullptr)
{
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    BYTE answer[260];
    DWORD length = sizeof(answer);
    LONG rv = SCardTransmit(card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr, answer, &length);
    if (result != nullptr)
        *result = rv;
    if (rv != SCARD_S_SUCCESS)
        return {};
    return Bytes(answer, answer + length);
}

// Holds the virtual readers, skips without pcscd, and plugs a card image in.
class VirtualCardPcscTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lock.Held()) << "another test run kept the virtual readers for ten minutes";
        if (!pcsc.Ok() || !pcsc.HasReader(kReader))
            E2E_SKIP_OR_FAIL("pcscd with the vpcd reader \"" + std::string(kReader) +
                             "\" is not reachable (scripts/start-pcscd starts it)");
        // The card of the run that held the lock before may still be leaving.
        if (!pcsc.WaitForState(SCARD_STATE_EMPTY, 60000))
            E2E_SKIP_OR_FAIL("another card occupies \"" + std::string(kReader) + "\"");
        dir = TempDir();
    }

    void TearDown() override
    {
        vcard.reset();
        if (dir.empty())
            return;
        std::remove((dir + "/card.json").c_str());
        rmdir(dir.c_str());
    }

    // Starts the card program with the image and waits until pcscd sees it.
    void Plug(const CardImage& image)
    {
        SaveCardImage(image, dir + "/card.json");
        vcard = std::make_unique<E2e::VcardProcess>(VCARD_PROGRAM, dir + "/card.json", 0);
        ASSERT_TRUE(vcard->Started());
        ASSERT_TRUE(vcard->WaitFor("connected"));
        ASSERT_TRUE(pcsc.WaitForState(SCARD_STATE_PRESENT));
    }

    void Connect(SCARDHANDLE& card, DWORD& protocol)
    {
        ASSERT_EQ(SCardConnect(pcsc.Get(), kReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                               &protocol),
                  SCARD_S_SUCCESS);
    }

    E2e::VpcdLock lock;
    PcscContext pcsc;
    std::string dir;
    std::unique_ptr<E2e::VcardProcess> vcard;
};

TEST_F(VirtualCardPcscTest, CardIsSeenInsertedUsedAndRemovedThroughPcscd)
{
    auto image = MakeGen1Image(MakeTestCa());
    ASSERT_NO_FATAL_FAILURE(Plug(image));
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_NO_FATAL_FAILURE(Connect(card, protocol));
    BYTE atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof(atr), state = 0, activeProtocol = 0, nameLength = 0;
    ASSERT_EQ(SCardStatus(card, nullptr, &nameLength, &state, &activeProtocol, atr, &atrLength), SCARD_S_SUCCESS);
    EXPECT_EQ(Bytes(atr, atr + atrLength), BytesOfHex(kGen1EidAtr));

    Bytes uid = image.uid;
    uid.push_back(0x90);
    uid.push_back(0x00);
    EXPECT_EQ(Transmit(card, protocol, BytesOfHex("FFCA000000")), uid);
    EXPECT_EQ(Transmit(card, protocol, BytesOfHex("8081000001")), BytesOfHex("049000"));
    // A long answer crosses pcscd in two parts.
    auto first = Transmit(card, protocol, BytesOfHex("00CB3FFF0B4D087006BFA001037F498000"));
    ASSERT_EQ(first.size(), 258u);
    EXPECT_EQ(first[256], 0x61);
    auto rest = Transmit(card, protocol, Bytes{0x00, 0xC0, 0x00, 0x00, first[257]});
    EXPECT_EQ(rest.size(), first[257] + 2u);

    // Each command costs a fraction of a millisecond on the loopback; a lost
    // quick ACK makes every one wait for the delayed-ACK timer, 40 ms at
    // least. A busy machine slows some commands but not all of a hundred:
    // the fastest tells, where the total would be the machine's to break.
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 100; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Transmit(card, protocol, BytesOfHex("8081000001")), BytesOfHex("049000"));
        fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(std::chrono::duration_cast<std::chrono::microseconds>(fastest).count(), 40000)
        << "microseconds of the fastest command";

    ASSERT_TRUE(vcard->Send("remove"));
    ASSERT_TRUE(vcard->WaitFor("removed"));
    ASSERT_TRUE(pcsc.WaitForState(SCARD_STATE_EMPTY));
    LONG rv = SCARD_S_SUCCESS;
    Transmit(card, protocol, BytesOfHex("FFCA000000"), &rv);
    EXPECT_TRUE(rv == SCARD_W_REMOVED_CARD || rv == SCARD_E_NO_SMARTCARD) << std::hex << rv;
    SCardDisconnect(card, SCARD_LEAVE_CARD);

    ASSERT_TRUE(vcard->Send("insert"));
    ASSERT_TRUE(vcard->WaitFor("connected"));
    ASSERT_TRUE(pcsc.WaitForState(SCARD_STATE_PRESENT));
    ASSERT_NO_FATAL_FAILURE(Connect(card, protocol));
    EXPECT_EQ(Transmit(card, protocol, BytesOfHex("FFCA000000")), uid);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
}

// A second-generation channel through pcscd: the extended-length command
// and the 258-byte protected answer fetched with GET RESPONSE both cross the
// daemon and the vpcd driver.
TEST_F(VirtualCardPcscTest, SecondGenerationChannelCrossesPcscd)
{
    auto image = MakeGen2Image(MakeTestCa());
    ASSERT_NO_FATAL_FAILURE(Plug(image));
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_NO_FATAL_FAILURE(Connect(card, protocol));

    auto transport = [card, protocol](const Bytes& apdu) {
        LONG rv = SCARD_S_SUCCESS;
        Bytes answer = Transmit(card, protocol, apdu, &rv);
        if (rv != SCARD_S_SUCCESS)
            throw std::runtime_error("SCardTransmit failed: " + std::to_string(rv));
        return answer;
    };
    TestHostChannel host(transport, 2, kGen2UserChannelKey, FixtureChannelKeys(2, kGen2UserChannelKey),
                         image.FindFile("D003")->body);
    ASSERT_EQ(host.Send(0x00, 0xA4, 0x09, 0x0C, BytesOfHex("CD00CD01")).sw, 0x9000);
    Bytes written(231);
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<std::uint8_t>(i * 13 + 1);
    EXPECT_EQ(host.Send(0x00, 0xD6, 0x00, 0x00, written).sw, 0x9000); // extended Lc 00 01 01
    auto read = host.Send(0x00, 0xB0, 0x00, 0x00, {}, 0xE7);
    EXPECT_EQ(read.sw, 0x9000);
    EXPECT_EQ(read.data, written);
    EXPECT_EQ(host.LastFirstAnswerSize(), 258u);
    EXPECT_EQ(host.LastApduCount(), 2u);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
}

// A chip's answer to reset follows the historical bytes its boot loader
// was given, through pcscd: the warm one after a reset, the cold one after
// the power was cut.
TEST_F(VirtualCardPcscTest, ChipAnswersWithTheHistoricalBytesItWasGiven)
{
    ASSERT_NO_FATAL_FAILURE(Plug(MakeBootLoaderImage()));
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_NO_FATAL_FAILURE(Connect(card, protocol));
    auto atr = [&card]() {
        BYTE bytes[MAX_ATR_SIZE];
        DWORD length = sizeof(bytes), state = 0, active = 0, nameLength = 0;
        EXPECT_EQ(SCardStatus(card, nullptr, &nameLength, &state, &active, bytes, &length), SCARD_S_SUCCESS);
        return HexOf(Bytes(bytes, bytes + length));
    };
    EXPECT_EQ(atr(), "3BF91300008131FE454A434F503234325233A2");

    const char* const setUp[] = {
        "00A40400108B5E0F3A6C17D2944AE3B1C70F69D25B00", // root applet, transport key
        "00F0000000",                                   // BOOT
        "C0D6030A010F00", "C0D6030B0F2249E0177552AFF61225931107039900", // cold: 15 historical bytes
        "C0D6032D010400", "C0D6032E044B45535400",                       // warm: 4 historical bytes
        "0010000000",                                                   // PROTECT
    };
    for (const char* command : setUp)
        EXPECT_EQ(Transmit(card, protocol, BytesOfHex(command)), BytesOfHex("9000")) << command;

    ASSERT_EQ(SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_RESET_CARD, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_EQ(atr(), "3BF41300008131FE454B455354E5");
    ASSERT_EQ(SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_UNPOWER_CARD, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_EQ(atr(), "3BFF1300008131FE452249E0177552AFF6122593110703992D");
    // The chip runs its card manager now; no applet answers yet.
    EXPECT_EQ(Transmit(card, protocol, BytesOfHex("8081000001")), BytesOfHex("6700"));
    SCardDisconnect(card, SCARD_LEAVE_CARD);
}

} // namespace
