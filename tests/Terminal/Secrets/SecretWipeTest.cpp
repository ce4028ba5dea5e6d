// A PIN, key parts and the card's secret answers leave no copy in freed
// memory: after a PIN check, a decipherment, a key agreement, a job read and
// a write through the caching card, no freed block holds them.
#include "FreedMemoryScanner.h"

#include "tests/Terminal/Card/Core/CoreFixtures.h"

#include "Terminal/Apdu/SecurityDataObjectCommands.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/SettingsFile.h"
#include "Terminal/Job/JobReader.h"

#include <gtest/gtest.h>
#include <ini.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

using Plain = std::vector<std::uint8_t>;

// The test's own copies are made before the search starts and outlive it.
const char* const PinText = "73950284";
const Plain PinValue(PinText, PinText + 8);
// Distinctive enough not to turn up by chance.
const Plain KeyPart = {0xC7, 0x1E, 0x5A, 0x93, 0x0D, 0xB4, 0x62, 0xF8, 0x2B, 0x99, 0x41, 0xE6, 0x7C, 0x05, 0xAD, 0x38};
const Plain Deciphered = {0x5E, 0x55, 0x10, 0x4E, 0xA7, 0x3C, 0xD2, 0x81, 0x6B, 0xF0, 0x19, 0xC4, 0x77, 0x2E, 0x93, 0x0A};
const Plain Derived = {0xD3, 0x7A, 0x08, 0xE1, 0x4C, 0xB9, 0x26, 0x95, 0xFA, 0x3D, 0x60, 0x8B, 0x17, 0xC2, 0x5F, 0xAE};

std::string HexOf(const Plain& data)
{
    return ToString(bytes(data.begin(), data.end()), Encoding::Hex);
}

// Arms the scanner for the secrets for the test's whole body; the checks run
// after everything the body made is gone.
class SecretWipe : public ::testing::Test {
protected:
    void SetUp() override { FreedMemoryScanner::Arm(secrets); }

    void ExpectNoSecretInFreedMemory()
    {
        const auto hits = FreedMemoryScanner::Disarm();
        const char* const names[] = {"PIN", "key part", "deciphered answer", "derived secret"};
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_EQ(hits[i], 0) << names[i] << " found in freed memory";
    }

    void TearDown() override { FreedMemoryScanner::Disarm(); }

    const std::vector<Plain> secrets{PinValue, KeyPart, Deciphered, Derived};
};

TEST_F(SecretWipe, PinCheckDecipherAndKeyAgreement)
{
    {
        auto handler = HandlerWithUid();
        auto card = std::make_shared<TestProfile>("Reader A", handler);
        handler->Expect("00 20 00 01 08" + HexOf(PinValue) + "00", "90 00");
        Pin pin(*card, "01", Hex("1234"), 3, 3, 0xFF00, 0xFF00);
        pin.Verify(PinText);

        PrivateKey key(*card, "01", Hex("AA"), 256, 1, 0xFF00, 0xFF00);
        // The deciphered answer comes in three pieces through GET RESPONSE,
        // the secret spanning the first two, so the joined answer grows.
        const std::string first = HexOf(Plain(Deciphered.begin(), Deciphered.begin() + 8));
        const std::string second = HexOf(Plain(Deciphered.begin() + 8, Deciphered.end()));
        handler->Answer("90 00").Answer(first + "61 08").Answer(second + "61 04").Answer("01020304 90 00");
        const bytes plain = key.Decrypt(Hex("C1C2"));
        EXPECT_EQ(HexText(plain), HexOf(Deciphered) + "01020304");

        handler->Answer("90 00").Answer(HexOf(Derived) + "90 00");
        EXPECT_EQ(HexText(key.GenerateSharedSecret(Hex("04 01 02"))), HexOf(Derived));
        EXPECT_TRUE(handler->Done());
    }
    ExpectNoSecretInFreedMemory();
}

TEST_F(SecretWipe, JobRead)
{
    {
        const std::string xml = "<Job Id=\"J1\"><Card Id=\"C1\"><ContactChipData><SerialNumber>0102</SerialNumber>"
                                "<Pins><Pin type=\"01\"><InitialValue>"
            + HexOf(PinValue)
            + "</InitialValue></Pin></Pins>"
              "<SymmetricKeys><SymmetricKey type=\"1\"><EncKey>"
            + HexOf(KeyPart) + "</EncKey><MacKey>" + HexOf(KeyPart)
            + "</MacKey></SymmetricKey></SymmetricKeys>"
              "</ContactChipData></Card></Job>";
        std::istringstream input(xml);
        JobReader reader;
        const Job& job = reader.Read(input);
        ASSERT_EQ(job.Card.size(), 1u);
        const auto* pin = job.Card[0].ContactChipData->Pins->Pin[0].InitialValue;
        ASSERT_NE(pin, nullptr);
        EXPECT_TRUE(std::equal(pin->__ptr, pin->__ptr + pin->__size, PinValue.begin(), PinValue.end()));
    }
    ExpectNoSecretInFreedMemory();
}

TEST_F(SecretWipe, CachedKeyWriteKeepsNoKeyParts)
{
    {
        auto handler = HandlerWithUid();
        auto card = std::make_shared<TestProfile>("Reader A", handler, true);
        card->Register<Action::Get, PrivateKey>([&card](const std::string& name) {
            return std::make_shared<PrivateKey>(*card, name, Hex("AA"), 256, 1, 0xFF00, 0xFF00);
        });
        card->Register<Action::Update, PrivateKey>(
            [&card](std::shared_ptr<PrivateKey> key) { UpdatePrivateKey(*card, key); });

        auto key = card->Get<PrivateKey>("01");
        key->SetP(bytes(KeyPart.begin(), KeyPart.end()));
        key->SetQ(bytes(KeyPart.begin(), KeyPart.end()));
        handler->Answer("90 00");
        card->Update(key);
        // The cache hands out no object that carries the key parts.
        const auto cached = card->GetCache().OnGet(Helper<PrivateKey>::GetCacheKey("01"));
        EXPECT_TRUE(cached == nullptr || !std::static_pointer_cast<PrivateKey>(cached)->GetP());
    }
    ExpectNoSecretInFreedMemory();
}

// A key written over two lines of the configuration file (the second line
// indented continues the first): joining the lines leaves neither half in
// freed memory, and the parse wipes the whole value when it goes.
TEST_F(SecretWipe, ConfigurationValueOverTwoLines)
{
    const std::string first = HexOf(KeyPart);
    const std::string second = HexOf(Derived);
    const std::string joined = first + "\n" + second;
    const std::string path = ::testing::TempDir() + "secret_wipe_settings.ini";
    std::ofstream(path) << "[ChannelKeys]\nKey = " << first << "\n  " << second << "\n";
    const std::vector<Plain> halves{Plain(first.begin(), first.end()), Plain(second.begin(), second.end())};

    FreedMemoryScanner::Arm(halves);
    {
        const auto file = SettingsFile::Read(path);
        ASSERT_EQ(file->Result(), 0);
        bool found = false;
        for (const auto& entry : file->Entries().Values())
            found = found || entry.second == joined;
        EXPECT_TRUE(found);
    }
    const auto hits = FreedMemoryScanner::Disarm();
    std::remove(path.c_str());
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0], 0) << "first line of the key found in freed memory";
    EXPECT_EQ(hits[1], 0) << "second line of the key found in freed memory";
}

// Whatever way a store of the configuration's values goes, it leaves none of
// them in freed memory: not the file's stdio buffer of a parse from its path,
// not the parser's line buffer, not the values a reassigned store drops, not
// a shared parse its last reader lets go.
TEST_F(SecretWipe, ConfigurationStoresLeaveNoValueBehind)
{
    const std::string key = HexOf(KeyPart);
    const std::string pin = PinText;
    const std::string path = ::testing::TempDir() + "secret_wipe_stores.ini";
    const std::string other = ::testing::TempDir() + "secret_wipe_other.ini";
    std::ofstream(path) << "[Log]\nIsEnabled = false\n[ChannelKeys]\nDovEidKeyA = " << key
                        << "\n[CardConfiguration]\nHealthHolderPin = " << pin << "\n";
    std::ofstream(other) << "[Other]\nEntry = a value of another file that is long enough\n";
    const std::vector<Plain> values{Plain(key.begin(), key.end()), Plain(pin.begin(), pin.end())};

    const struct {
        const char* name;
        std::function<void()> use;
    } cases[] = {
        {"a parse from the file's path", [&] { EXPECT_EQ(IniReader().Parse(path), 0); }},
        {"a store reassigned from another parse",
         [&] {
             IniReader store;
             ASSERT_EQ(store.Parse(path), 0);
             IniReader fresh;
             ASSERT_EQ(fresh.Parse(other), 0);
             store = std::move(fresh);
             EXPECT_EQ(store.GetString("Other", "Entry", ""), "a value of another file that is long enough");
         }},
        // The parser may keep its line buffer on the heap: it then frees it
        // holding the file's last line, the PIN.
        {"a parse whose line buffer is on the heap",
         [&] {
             const bool onStack = ini_use_stack;
             ini_use_stack = false;
             EXPECT_EQ(IniReader().Parse(path), 0);
             ini_use_stack = onStack;
         }},
        // Compared where it lies: a copy made here would be the test's own leftover.
        {"a shared parse let go",
         [&] { EXPECT_EQ(SettingsFile::Read(path)->Entries().Values().at("channelkeys.doveidkeya"), key); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreedMemoryScanner::Arm(values);
        c.use();
        const auto hits = FreedMemoryScanner::Disarm();
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_EQ(hits[0], 0) << "the key's text found in freed memory";
        EXPECT_EQ(hits[1], 0) << "the PIN found in freed memory";
    }
    std::remove(path.c_str());
    std::remove(other.c_str());
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
