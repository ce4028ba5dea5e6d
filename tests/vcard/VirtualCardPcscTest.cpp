// The vcard program through the real PC/SC stack: pcscd with the vpcd reader
// driver. Skips when no pcscd with the virtual readers answers (fails under
// CI=true).
#include "tests/e2e/SkipOrFail.h"
#include "tests/e2e/VcardProcess.h"
#include "tests/vcard/CardImageFactory.h"

#include <gtest/gtest.h>
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    bool WaitForState(DWORD flag, int milliseconds = 10000)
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

TEST(VirtualCardPcscTest, CardIsSeenInsertedUsedAndRemovedThroughPcscd)
{
    E2e::VpcdLock lock;
    ASSERT_TRUE(lock.Held()) << "another test run kept the virtual readers for a minute";
    PcscContext pcsc;
    if (!pcsc.Ok() || !pcsc.HasReader(kReader))
        E2E_SKIP_OR_FAIL("pcscd with the vpcd reader \"" + std::string(kReader) +
                         "\" is not reachable (scripts/start-pcscd starts it)");
    if (!pcsc.WaitForState(SCARD_STATE_EMPTY, 3000))
        E2E_SKIP_OR_FAIL("another card occupies \"" + std::string(kReader) + "\"");

    auto dir = TempDir();
    auto image = MakeGen1Image(MakeTestCa());
    SaveCardImage(image, dir + "/card.json");
    E2e::VcardProcess vcard(VCARD_PROGRAM, dir + "/card.json", 0);
    ASSERT_TRUE(vcard.Started());
    ASSERT_TRUE(vcard.WaitFor("connected"));
    ASSERT_TRUE(pcsc.WaitForState(SCARD_STATE_PRESENT));

    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(pcsc.Get(), kReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
              SCARD_S_SUCCESS);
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
    // quick ACK would cost tens of milliseconds each.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Transmit(card, protocol, BytesOfHex("8081000001")), BytesOfHex("049000"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));

    ASSERT_TRUE(vcard.Send("remove"));
    ASSERT_TRUE(vcard.WaitFor("removed"));
    ASSERT_TRUE(pcsc.WaitForState(SCARD_STATE_EMPTY));
    LONG rv = SCARD_S_SUCCESS;
    Transmit(card, protocol, BytesOfHex("FFCA000000"), &rv);
    EXPECT_TRUE(rv == SCARD_W_REMOVED_CARD || rv == SCARD_E_NO_SMARTCARD) << std::hex << rv;
    SCardDisconnect(card, SCARD_LEAVE_CARD);

    ASSERT_TRUE(vcard.Send("insert"));
    ASSERT_TRUE(vcard.WaitFor("connected"));
    ASSERT_TRUE(pcsc.WaitForState(SCARD_STATE_PRESENT));
    ASSERT_EQ(SCardConnect(pcsc.Get(), kReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_EQ(Transmit(card, protocol, BytesOfHex("FFCA000000")), uid);
    SCardDisconnect(card, SCARD_LEAVE_CARD);

    std::remove((dir + "/card.json").c_str());
    rmdir(dir.c_str());
}

} // namespace
