/*
 * Checks that SafeString holds its value only as a ciphertext. The ciphertext is padded to whole
 * 16-byte blocks, is the same for the same text, and is replaced on SetValue without touching
 * copies. Value decrypts back to exactly the original bytes, including NULs and high bytes.
 */
#include "Terminal/Crypto/SafeString.h"

#include "CryptoTestUtil.h"

#include <algorithm>

using namespace Dov::Ziruvorozo::Terminal;
using namespace CryptoTest;

namespace {

bool Contains(const bytes& haystack, const std::string& needle)
{
    // An empty needle would match at the start of any haystack, so it counts as not found.
    return !needle.empty()
           && std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

} // namespace

TEST(SafeString, RoundTripAndCiphertextSize)
{
    struct Row {
        std::string text;
        std::size_t cipherSize;
    };
    // Sizes round up to the next 16-byte block, with a full extra block at exact multiples: 15
    // bytes gives 16, 16 gives 32, 255 gives 256, and the empty text gives an empty ciphertext.
    const Row rows[] = {
        {"", 0},
        {"1234", 16},
        {"123456789012345", 16},
        {"1234567890123456", 32},
        {std::string("12\0" "34", 5), 16},
        {std::string("\xFF\x80\x01\x10", 4), 16},
        {std::string(255, 'x'), 256},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.size());
        const SafeString safe(row.text);
        EXPECT_EQ(safe.CipherText().size(), row.cipherSize);
        const std::string back = safe.Value();
        EXPECT_EQ(back.size(), row.text.size());
        EXPECT_EQ(back, row.text);
    }
}

TEST(SafeString, PlaintextIsNeverHeld)
{
    const std::string pin = "8392741056839274";
    const SafeString safe(pin);
    EXPECT_FALSE(Contains(safe.CipherText(), pin));
    EXPECT_FALSE(Contains(safe.CipherText(), pin.substr(0, 8)));
    EXPECT_FALSE(Contains(safe.CipherText(), pin.substr(8)));
    // Nor a padded plain copy: the object is the ciphertext and nothing else.
    bytes padded(pin.begin(), pin.end());
    padded.insert(padded.end(), 16, 0x10);
    EXPECT_NE(safe.CipherText(), padded);
    // Equal sizes mean the object has no room for a plaintext field next to its ciphertext.
    EXPECT_EQ(sizeof(SafeString), sizeof(bytes));
}

TEST(SafeString, EqualTextsGiveEqualCiphertexts)
{
    const SafeString a("4711");
    const SafeString b("4711");
    const SafeString c("4712");
    EXPECT_EQ(a.CipherText(), b.CipherText());
    EXPECT_NE(a.CipherText(), c.CipherText());
    // Zero IV per value: one block of difference changes only that block onward.
    const SafeString longA(std::string(16, 'p') + "1");
    const SafeString longB(std::string(16, 'p') + "2");
    // Both 17-byte texts share their first 16-byte block, so their first 16 ciphertext bytes must
    // match.
    EXPECT_TRUE(std::equal(longA.CipherText().begin(), longA.CipherText().begin() + 16,
                           longB.CipherText().begin()));
}

TEST(SafeString, NewValueReplacesOldOne)
{
    SafeString safe("1111");
    const bytes old = safe.CipherText();
    SafeString copy = safe;
    safe.SetValue("22222");
    EXPECT_EQ(safe.Value(), "22222");
    EXPECT_NE(safe.CipherText(), old);
    // The copy keeps its own ciphertext, so SetValue on the original does not reach it.
    EXPECT_EQ(copy.Value(), "1111");
    EXPECT_EQ(copy.CipherText(), old);

    safe.SetValue("");
    EXPECT_TRUE(safe.CipherText().empty());
    EXPECT_EQ(safe.Value(), "");

    copy = safe;
    EXPECT_EQ(copy.Value(), "");
    EXPECT_EQ(SafeString().Value(), "");
}
