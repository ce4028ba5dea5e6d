// The fixed values the configurations write, as settings: the system's own
// defaults, values from the file, and refusals that name the entry but never
// show its value; and the PINs a configuration draws itself.
#include "Terminal/Profiles/Configuration/ConfigurationSecrets.h"
#include "Terminal/Profiles/Configuration/RandomAlphanumeric.h"

#include "Terminal/Foundation/INI.h"
#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/vcard/CardCrypto.h"
#include "tests/vcard/CardImage.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

std::string Hex(const bytes& value)
{
    return ToString(value, Encoding::Hex);
}

std::string Ascii(const bytes& value)
{
    return std::string(value.begin(), value.end());
}

class ConfigurationSecretsFile : public ::testing::Test {
protected:
    ConfigurationSecretsFile()
    {
        char pattern[] = "/tmp/kestrona-secrets-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary directory");
        directory = pattern;
        path = directory + "/module.cfg";
    }
    ~ConfigurationSecretsFile() override
    {
        for (const char* name : {"/module.cfg", "/key.pem", "/key.der", "/small.pem", "/locked.pem", "/junk.pem"})
            std::remove((directory + name).c_str());
        rmdir(directory.c_str());
    }

    void Write(const std::string& section)
    {
        std::ofstream(path, std::ios::trunc) << "[CardConfiguration]\n" << section;
    }

    static const Vcard::KeyHandle& Key()
    {
        static const Vcard::KeyHandle key = Vcard::GenerateRsa(2048);
        return key;
    }

    std::string directory;
    std::string path;
};

TEST_F(ConfigurationSecretsFile, WithoutAFileTheSystemsOwnValuesHold)
{
    const ConfigurationSecrets secrets(directory + "/absent.cfg");
    EXPECT_EQ(Ascii(secrets.DevPerso.Enc), "Nqro7yrZZsqDptfT");
    EXPECT_EQ(Ascii(secrets.DevPerso.Mac), "QuRiMbx1Sb6H4lpk");
    for (const DeviceKeyPair* pair : {&secrets.SorDevPerso, &secrets.PelDevPerso, &secrets.HealthAdmin}) {
        EXPECT_EQ(pair->Enc.size(), 16u);
        EXPECT_EQ(pair->Mac.size(), 16u);
        EXPECT_NE(pair->Enc, pair->Mac);
    }
    EXPECT_EQ(Ascii(secrets.HealthHolderPin), "59780");
    EXPECT_EQ(Ascii(secrets.PelInitialPin), "099601");
    // The built-in Pel key is a whole RSA key of 2048 bits.
    const auto& k = secrets.PelKey;
    const auto key = Vcard::RsaFromCrt(Vcard::Bytes(k.P.begin(), k.P.end()), Vcard::Bytes(k.Q.begin(), k.Q.end()),
                                       Vcard::Bytes(k.DP.begin(), k.DP.end()), Vcard::Bytes(k.DQ.begin(), k.DQ.end()),
                                       Vcard::Bytes(k.QInv.begin(), k.QInv.end()));
    ASSERT_TRUE(key);
    EXPECT_EQ(Vcard::KeySizeBytes(key), 256);
}

TEST_F(ConfigurationSecretsFile, EveryValueComesFromTheFile)
{
    std::ofstream(directory + "/key.pem") << Vcard::KeyToPem(Key());
    Write("DevPersoEncKey = 000102030405060708090A0B0C0D0E0F\nDevPersoMacKey = 101112131415161718191A1B1C1D1E1F\n"
          "SorDevPersoEncKey = 202122232425262728292A2B2C2D2E2F\nSorDevPersoMacKey = 303132333435363738393A3B3C3D3E3F\n"
          "PelDevPersoEncKey = 404142434445464748494A4B4C4D4E4F\nPelDevPersoMacKey = 505152535455565758595A5B5C5D5E5F\n"
          "HealthAdminEncKey = 606162636465666768696A6B6C6D6E6F\nhealthadminmackey = 707172737475767778797A7B7C7D7E7F\n"
          "HealthHolderPin = 0123456789\nPelInitialPin = 3737373737373737\nPelPrivateKeyFile = " +
          directory + "/key.pem\n");
    const ConfigurationSecrets secrets(path);
    EXPECT_EQ(Hex(secrets.DevPerso.Enc), "000102030405060708090A0B0C0D0E0F");
    EXPECT_EQ(Hex(secrets.DevPerso.Mac), "101112131415161718191A1B1C1D1E1F");
    EXPECT_EQ(Hex(secrets.SorDevPerso.Enc), "202122232425262728292A2B2C2D2E2F");
    EXPECT_EQ(Hex(secrets.SorDevPerso.Mac), "303132333435363738393A3B3C3D3E3F");
    EXPECT_EQ(Hex(secrets.PelDevPerso.Enc), "404142434445464748494A4B4C4D4E4F");
    EXPECT_EQ(Hex(secrets.PelDevPerso.Mac), "505152535455565758595A5B5C5D5E5F");
    EXPECT_EQ(Hex(secrets.HealthAdmin.Enc), "606162636465666768696A6B6C6D6E6F");
    EXPECT_EQ(Hex(secrets.HealthAdmin.Mac), "707172737475767778797A7B7C7D7E7F");
    EXPECT_EQ(Ascii(secrets.HealthHolderPin), "0123456789");
    EXPECT_EQ(Ascii(secrets.PelInitialPin), "77777777");
    const auto parts = Vcard::RsaParts(Key());
    ASSERT_TRUE(parts);
    const auto& k = secrets.PelKey;
    const auto rebuilt = Vcard::RsaFromCrt(Vcard::Bytes(k.P.begin(), k.P.end()), Vcard::Bytes(k.Q.begin(), k.Q.end()),
                                           Vcard::Bytes(k.DP.begin(), k.DP.end()),
                                           Vcard::Bytes(k.DQ.begin(), k.DQ.end()),
                                           Vcard::Bytes(k.QInv.begin(), k.QInv.end()));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(Vcard::RsaParts(rebuilt)->modulus, parts->modulus);
}

TEST_F(ConfigurationSecretsFile, AKeyFileMayBeDerAndNamedBesideTheModule)
{
    const int length = i2d_PrivateKey(Key().get(), nullptr);
    bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_PrivateKey(Key().get(), &out);
    const std::string name = "kestrona-secrets-test-key.der";
    std::ofstream(GetDllPath() + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    Write("PelPrivateKeyFile = " + name + "\n");
    const ConfigurationSecrets secrets(path);
    std::remove((GetDllPath() + name).c_str());
    EXPECT_EQ(secrets.PelKey.P.size(), 128u);
    EXPECT_EQ(secrets.PelKey.QInv.size(), 128u);
}

struct BadValue {
    const char* name;
    std::string entry;
    std::string value; // "@" stands for the test's directory
};

void PrintTo(const BadValue& bad, std::ostream* out)
{
    *out << bad.name;
}

class ConfigurationSecretsRefusal : public ConfigurationSecretsFile, public ::testing::WithParamInterface<BadValue> {};

TEST_P(ConfigurationSecretsRefusal, NamesTheEntryAndNotItsValue)
{
    // Key files of the wrong kinds.
    std::ofstream(directory + "/small.pem") << Vcard::KeyToPem(Vcard::GenerateRsa(1024));
    std::ofstream(directory + "/junk.pem") << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    {
        const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file((directory + "/locked.pem").c_str(), "w"),
                                                           &BIO_free);
        char passphrase[] = "secret";
        PEM_write_bio_PrivateKey(bio.get(), Key().get(), EVP_aes_256_cbc(), nullptr, 0, nullptr, passphrase);
    }
    const BadValue& bad = GetParam();
    std::string value = bad.value;
    if (!value.empty() && value[0] == '@')
        value = directory + value.substr(1);
    Write(bad.entry + " = " + value + "\n");

    const TerminalException e = CatchTerminal([&] { ConfigurationSecrets secrets(path); });
    EXPECT_EQ(e.Code(), -11);
    EXPECT_EQ(e.message, "Invalid card configuration value " + bad.entry + ".");
    if (!value.empty()) {
        EXPECT_EQ(std::string(e.what()).find(value), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigurationSecretsRefusal,
    ::testing::Values(BadValue{"ShortKey", "DevPersoEncKey", "00112233445566778899AABBCCDDEE"},
                      BadValue{"LongKey", "SorDevPersoMacKey", "00112233445566778899AABBCCDDEEFF00"},
                      BadValue{"NotHexadecimal", "PelDevPersoEncKey", "G0112233445566778899AABBCCDDEEFF"},
                      BadValue{"EmptyKey", "HealthAdminMacKey", ""},
                      BadValue{"HolderPinTooShort", "HealthHolderPin", "1234"},
                      BadValue{"HolderPinTooLong", "HealthHolderPin", "12345678901"},
                      BadValue{"InitialPinTooShort", "PelInitialPin", "3132333435"},
                      BadValue{"InitialPinOddDigits", "PelInitialPin", "3132333435363"},
                      BadValue{"KeyFileAbsent", "PelPrivateKeyFile", "@/absent.pem"},
                      BadValue{"KeyOfOtherSize", "PelPrivateKeyFile", "@/small.pem"},
                      BadValue{"KeyUnderPassphrase", "PelPrivateKeyFile", "@/locked.pem"},
                      BadValue{"KeyFileUnreadable", "PelPrivateKeyFile", "@/junk.pem"}),
    [](const ::testing::TestParamInfo<BadValue>& info) { return std::string(info.param.name); });

TEST_F(ConfigurationSecretsFile, ASyntaxErrorNamesItsLine)
{
    std::ofstream(path, std::ios::trunc) << "[CardConfiguration]\nDevPersoEncKey = 00\nno equals sign here\n";
    const TerminalException e = CatchTerminal([&] { ConfigurationSecrets secrets(path); });
    EXPECT_EQ(e.Code(), -11);
    EXPECT_EQ(e.message, "Invalid configuration at line 3");
}

TEST(RandomAlphanumeric, DrawsOnlyTheAlphabetEachCharacterAlike)
{
    EXPECT_TRUE(GetRandomAlphanumeric(0).empty());
    std::map<char, int> counts;
    constexpr int Draws = 124000;
    const bytes value = GetRandomAlphanumeric(Draws);
    ASSERT_EQ(value.size(), static_cast<std::size_t>(Draws));
    for (std::uint8_t c : value)
        ++counts[static_cast<char>(c)];
    ASSERT_EQ(counts.size(), 62u);
    for (const auto& [c, count] : counts) {
        EXPECT_NE(std::string(alphanum).find(c), std::string::npos) << c;
        // 2000 expected, 44 standard deviation; taking the modulo of a byte
        // without drawing again would give the first eight about 2420.
        EXPECT_GT(count, 1750) << c;
        EXPECT_LT(count, 2250) << c;
    }
}

TEST(RandomAlphanumeric, IsNotTheCLibrarysGenerator)
{
    std::srand(7);
    const bytes first = GetRandomAlphanumeric(32);
    std::srand(7);
    EXPECT_NE(first, GetRandomAlphanumeric(32));
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
