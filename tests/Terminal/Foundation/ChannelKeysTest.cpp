/*
 * Checks how ChannelKeys loads secure-channel keys from a configuration file. Without a file the
 * built-in keys stand. A file entry replaces only the key it names, and section names and hex case
 * do not matter. A malformed key is an InvalidConfiguration error that names the entry and never
 * shows its value. A syntax error reports the line it is on.
 */
#include "Terminal/Foundation/ChannelKeys.h"
#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>

#include "TempDir.h"

using namespace Dov::Ziruvorozo::Terminal;

namespace {

std::string Hex(const bytes& value)
{
    // Hex output is upper case, so the expectations are written in upper case whatever the file
    // used.
    return ToString(value, Encoding::Hex);
}

// Returns the exception the constructor throws. If nothing is thrown it records a failure and
// returns an InternalError placeholder, so the caller's code check fails too.
TerminalException LoadError(const std::string& path)
{
    try {
        ChannelKeys keys(path);
    } catch (const TerminalException& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return TerminalException(ErrorCode::InternalError, "");
}

} // namespace

TEST(ChannelKeys, WithoutAFileTheSystemsOwnKeysStand)
{
    TempDir dir;
    const ChannelKeys keys(dir.path + "/missing.cfg");
    // Only the DovEid pair is pinned to literal values; the other pairs are checked for size and
    // distinctness only.
    EXPECT_EQ("16D6A78F3FE610070AF124E8C9E9312A", Hex(keys.DovEid.Enc));
    EXPECT_EQ("D9395D12A94DCC311ABCB7A976A0074C", Hex(keys.DovEid.Mac));
    for (const ChannelKeyPair* pair : {&keys.DovEid, &keys.DovEidHealth, &keys.PelCorporate, &keys.SorCorporate}) {
        EXPECT_EQ(16u, pair->Enc.size());
        EXPECT_EQ(16u, pair->Mac.size());
        EXPECT_NE(pair->Enc, pair->Mac);
    }
    EXPECT_NE(keys.DovEid.Enc, keys.SorCorporate.Enc);
    EXPECT_EQ(32u, keys.Gen2UserEnc.size());
    EXPECT_EQ("2BEE817326E8AC13CFBFB9B1B43F42030B79122D448DB63F0D7B60AE43368905", Hex(keys.Gen2UserMac));
}

TEST(ChannelKeys, EntriesReplaceTheirOwnKeyOnly)
{
    TempDir dir;
    // The unrelated CasService section is skipped, and the lower-case section and hex are
    // accepted.
    const ChannelKeys keys(dir.Write("module.cfg",
                                     "[CasService]\nHostName = h\n"
                                     "[channelkeys]\n"
                                     "SorCorporateKeyB = 00112233445566778899aabbccddeeff\n"
                                     "Gen2UserEncKey = 000102030405060708090A0B0C0D0E0F\n"));
    EXPECT_EQ("00112233445566778899AABBCCDDEEFF", Hex(keys.SorCorporate.Mac));
    // Setting KeyB replaces only Mac; Enc keeps its built-in value.
    EXPECT_EQ("B93139D7BFEB83B0E8F2E5FB731E1DE2", Hex(keys.SorCorporate.Enc));
    // A 16-byte Gen2UserEnc replaces the 32-byte default.
    EXPECT_EQ("000102030405060708090A0B0C0D0E0F", Hex(keys.Gen2UserEnc)); // AES-128 is allowed
    EXPECT_EQ(32u, keys.Gen2UserMac.size());
}

TEST(ChannelKeys, BadEntriesAreConfigurationErrorsThatNameTheEntryOnly)
{
    struct Case {
        const char* line;
        const char* message;
    };
    // The rows give 15 bytes, 17 bytes, a non-hex 'G', a 24-byte Gen2 key and an empty value. Each
    // must be refused with a message naming only the entry.
    const Case cases[] = {
        {"DovEidKeyB = 00112233445566778899AABBCCDDEE", "Invalid channel key DovEidKeyB."},
        {"PelCorporateKeyA = 00112233445566778899AABBCCDDEEFF00", "Invalid channel key PelCorporateKeyA."},
        {"DovEidHealthKeyA = 0011223344556677889GAABBCCDDEEFF", "Invalid channel key DovEidHealthKeyA."},
        {"Gen2UserMacKey = 000102030405060708090A0B0C0D0E0F1011121314151617", "Invalid channel key Gen2UserMacKey."},
        {"DovEidKeyA =", "Invalid channel key DovEidKeyA."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        const TerminalException e = LoadError(dir.Write("module.cfg", std::string("[ChannelKeys]\n") + c.line + "\n"));
        EXPECT_EQ(ErrorCode::InvalidConfiguration, e.code);
        EXPECT_EQ(c.message, e.message);
        // The error text must not contain the key, checked through its leading hex digits.
        EXPECT_EQ(std::string::npos, std::string(e.what()).find("0011")) << "no key text in the error";
    }
}

TEST(ChannelKeys, SyntaxErrorNamesTheLine)
{
    TempDir dir;
    const TerminalException e = LoadError(dir.Write("module.cfg", "[ChannelKeys]\nDovEidKeyA = 00\n[broken\n"));
    EXPECT_EQ(ErrorCode::InvalidConfiguration, e.code);
    EXPECT_EQ("Invalid configuration at line 3", e.message);
}
