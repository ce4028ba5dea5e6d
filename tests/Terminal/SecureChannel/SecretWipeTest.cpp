// Nothing secret of a channel survives in memory the library gives back: the
// random values, challenges and key halves of an opening, the session keys
// (and their DES key schedules) and the send sequence counter of a channel,
// the plain data of a wrapped command. This program replaces the global
// operator new and delete; while a window is open, every block handed back
// is copied aside, and the test looks for the secrets in those copies. The
// card's side of the exchange (test code) runs outside the window.

#define OPENSSL_SUPPRESS_DEPRECATED

#include "AuthenticatingCard.h"
#include "SmPeer.h"

#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/SecureChannel/EstablishSymSC.h"
#include "Terminal/SecureChannel/EstablishSymSCGen2.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <openssl/des.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;
using SmPeer::AuthenticatingCard;
using SmPeer::CardKeys;
using Testing::Hex;

namespace {

bool recording = false;
bool outside = false;
bool overflow = false;
std::size_t used = 0;
unsigned char given[8 << 20];

void Record(void* block, std::size_t size)
{
    if (!recording || outside || block == nullptr)
        return;
    if (used + size > sizeof given) {
        overflow = true;
        return;
    }
    std::memcpy(given + used, block, size);
    used += size;
}

// Code that plays the card: its own buffers are not the library's business.
struct Outside {
    Outside() { outside = true; }
    ~Outside() { outside = false; }
};

struct Window {
    Window()
    {
        used = 0;
        overflow = false;
        recording = true;
    }
    ~Window() { recording = false; }
};

bool GivenBackHolds(const bytes& secret)
{
    if (secret.empty())
        return false;
    const std::size_t n = std::min<std::size_t>(secret.size(), 16);
    return std::search(given, given + used, secret.begin(), secret.begin() + n) != given + used;
}

class CardOutside : public ICommandHandler {
public:
    explicit CardOutside(AuthenticatingCard& card) : card(card) {}
    std::uint8_t GetMaxDataLength() override { return 0xFF; }
    void BeginTransaction() override {}
    void EndTransaction() override {}
    bool IsPresent() override { return true; }
    void Reset() override {}
    ApduResponse Send(const ApduCommand& command) override
    {
        const Outside o;
        return card.Send(command);
    }

private:
    AuthenticatingCard& card;
};

bytes DesSchedule(const bytes& key, std::size_t offset)
{
    DES_cblock block;
    std::memcpy(block, key.data() + offset, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&block, &schedule);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&schedule);
    return bytes(raw, raw + sizeof schedule);
}

} // namespace

// Kept out of line: inlined into their callers, the optimiser takes the
// malloc and free inside them for a mismatch with new and delete.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* block) noexcept
{
    if (block != nullptr)
        Record(block, malloc_usable_size(block));
    std::free(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t size) noexcept
{
    Record(block, size);
    std::free(block);
}

TEST(SecretWipe, OpeningUsingAndClosingAChannelLeavesNoSecretBehind)
{
    const bytes pin = Hex("2E50494E2D31323334353637382E");
    for (const int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        const CardKeys keys = generation == 1
            ? CardKeys{1, Hex("404142434445464748494A4B4C4D4E4F"), Hex("505152535455565758595A5B5C5D5E5F")}
            : CardKeys{2, bytes(32, 0x61), bytes(32, 0x62)};
        AuthenticatingCard card(keys);
        CardOutside handler(card);
        const auto file = std::make_shared<FileSerialNumber>(handler, "D003", FileType::TransparentEF, 0, bytes(), 8);
        file->SetData(card.serial);
        const ApduCommand verify = MakeApdu(0x00, 0x20, 0x00, 0x81, pin);
        std::unique_ptr<SmPeer::Gen1Card> peer1;
        std::unique_ptr<SmPeer::Gen2Card> peer2;
        ApduResponse answer;
        bytes lastSsc;
        {
            const Window window;
            auto channel = generation == 1 ? EstablishSymSC(handler, file, 0x0C, keys.kEnc, keys.kMac, nullptr)
                                           : EstablishSymSCGen2(handler, file, 0x01, keys.kEnc, keys.kMac, nullptr);
            const ApduCommand wrapped = channel->WrapCommand(verify);
            {
                const Outside o;
                card.Derive(keys.kEnc.size(), keys.kMac.size());
                if (generation == 1) {
                    peer1 = std::make_unique<SmPeer::Gen1Card>(card.sessionEnc, card.sessionMac, card.ssc);
                    EXPECT_TRUE(peer1->Open(wrapped).macOk);
                    answer = peer1->Protect({}, 0x9000);
                    lastSsc = peer1->Ssc();
                } else {
                    peer2 = std::make_unique<SmPeer::Gen2Card>(card.sessionEnc, card.sessionMac, card.ssc);
                    EXPECT_TRUE(peer2->Open(wrapped).macOk);
                    answer = peer2->Protect({}, 0x9000);
                    lastSsc = peer2->Ssc();
                }
            }
            EXPECT_EQ(0x9000, channel->UnwrapResponse(answer).sw);
            channel.reset();
        }
        ASSERT_FALSE(overflow);
        ASSERT_GT(used, 0u);

        bytes k = card.kIfd;
        for (std::size_t i = 0; i < k.size(); ++i)
            k[i] ^= card.kIcc[i];
        const std::pair<const char*, bytes> secrets[] = {
            {"RND.IFD", card.rndIfd},     {"SN.IFD", card.snIfd},       {"K.IFD", card.kIfd},
            {"K.ICC", card.kIcc},         {"K", k},                     {"RND.ICC", card.rndIcc},
            {"session KEnc", card.sessionEnc}, {"session KMac", card.sessionMac},
            {"first SSC", card.ssc},      {"last SSC", lastSsc},        {"command data", pin},
        };
        for (const auto& [name, secret] : secrets)
            EXPECT_FALSE(GivenBackHolds(secret)) << name << " was given back unwiped";
        if (generation == 1) {
            for (const bytes* key : {&card.sessionEnc, &card.sessionMac})
                for (const std::size_t half : {0u, 8u})
                    EXPECT_FALSE(GivenBackHolds(DesSchedule(*key, half))) << "a DES key schedule was given back";
        }
        SmPeer::Wipe(k);
    }
}

TEST(SecretWipe, TheRecordSeesWhatIsNotWiped)
{
    // The probe itself works: a buffer freed unwiped (a plain vector, since
    // `bytes` wipes itself) is found.
    const bytes secret = Hex("0123456789ABCDEF0123456789ABCDEF");
    {
        const Window window;
        auto* copy = new std::vector<std::uint8_t>(secret.begin(), secret.end());
        delete copy;
    }
    EXPECT_TRUE(GivenBackHolds(secret));
}
