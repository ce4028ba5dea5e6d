/*
 * Tests the loader of the service settings, which reads the [CasService] section of an INI file
 * into a Config and the [CasServicePel] section into a ConfigPel, with the Cms certificate taken
 * from [Cms] for both. Each test writes a file into a TempDir, builds a settings object on it, and
 * checks either the fields or the TerminalException raised. Relative certificate paths are
 * expected joined to GetDllPath() and absolute ones kept as given. When the path holds the product
 * word, a failed load is retried on the path without it and the second failure reaches the caller.
 * Without that word, a Config drops the failure and keeps what it read so far, while a ConfigPel
 * raises.
 */
#include "Terminal/Foundation/Config.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/TerminalException.h"

#include <gtest/gtest.h>

#include <functional>

#include "TempDir.h"

using namespace Dov::Ziruvorozo::Terminal;

namespace {

// Section and key names in mixed case check that lookups ignore case, and the port is written in
// hex (0x1BB is read as 443) to check that the base is detected. [CasServicePel] has no UseSsl or
// SslCaCertificate, so the pel defaults show.
const char* const fullFile =
    "[CasService]\n"
    "HostName = cas.example.test\n"
    "Port = 0x1BB\n"
    "UseSsl = true\n"
    "SslCaCertificate = certs/ca.pem\n"
    "[CasServicePel]\n"
    "hostname = pel.example.test\n"
    "PORT = 8443\n"
    "[Cms]\n"
    "CmsSslCaCertificate = /etc/ssl/cms-ca.pem\n";

// Passes only if load raises a TerminalException with this code and message and empty details. Any
// other exception type is not caught here, so gtest reports it as a failure of the test.
void ExpectConfigError(const std::function<void()>& load, std::int32_t code, const std::string& message)
{
    try {
        load();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const TerminalException& e) {
        EXPECT_EQ(code, e.Code());
        EXPECT_EQ(message, e.message);
        EXPECT_TRUE(e.details.empty());
    }
}

TEST(Config, MainSettings)
{
    TempDir dir;
    // Write takes a name relative to the directory and returns the full path, so the constructor
    // loads the file at once.
    const Config config(dir.Write("module.cfg", fullFile));
    EXPECT_EQ("cas.example.test", config.HostName);
    EXPECT_EQ(443, config.Port);
    EXPECT_TRUE(config.UseSsl);
    // GetDllPath() ends with a slash, so plain concatenation gives the expected path of the
    // relative certs/ca.pem.
    EXPECT_EQ(GetDllPath() + "certs/ca.pem", config.SslCaCertificate);
    EXPECT_EQ("/etc/ssl/cms-ca.pem", config.CmsSslCaCertificate); // absolute stays as given

    // The same file is loaded again, read this time from its own section.
    const ConfigPel pel(dir.path + "/module.cfg");
    EXPECT_EQ("pel.example.test", pel.HostName);
    EXPECT_EQ(8443, pel.Port);
    // The section has no UseSsl, so it is false, and the missing certificate falls back to
    // cacert.pem beside the module.
    EXPECT_FALSE(pel.UseSsl);
    EXPECT_EQ(GetDllPath() + "cacert.pem", pel.SslCaCertificate);
    EXPECT_EQ("/etc/ssl/cms-ca.pem", pel.CmsSslCaCertificate);
}

TEST(Config, Defaults)
{
    TempDir dir;
    // Lower-case names still match, and port -1 is accepted; only zero, a missing key or a word
    // fail the port check, as LoadFailures shows.
    const Config config(dir.Write("module.cfg", "[casservice]\nhostname=h\nport=-1\n"));
    EXPECT_EQ("h", config.HostName);
    EXPECT_EQ(-1, config.Port);
    EXPECT_FALSE(config.UseSsl);
    // With no SslCaCertificate key and no [Cms] section, both certificate paths default to
    // cacert.pem in the module directory.
    EXPECT_EQ(GetDllPath() + "cacert.pem", config.SslCaCertificate);
    EXPECT_EQ(GetDllPath() + "cacert.pem", config.CmsSslCaCertificate);
}

TEST(Config, AbsoluteCaPathIsKept)
{
    TempDir dir;
    const Config config(dir.Write("module.cfg",
        "[CasService]\nHostName=h\nPort=1\nSslCaCertificate=/nonexistent/ca.pem\n"));
    // The path is kept even though no such file exists, so loading does not check that the
    // certificate is there.
    EXPECT_EQ("/nonexistent/ca.pem", config.SslCaCertificate);
}

TEST(Config, LoadFailures)
{
    TempDir dir;
    const struct {
        const char* content; // nullptr: no file
        const char* message;
    } cases[] = {
        {nullptr, "Configuration not found"},
        {"[CasService]\nHostName=h\nthis line is wrong\nPort=1\n", "Invalid configuration at line 3"},
        {"[CasService]\nPort=1\n", "HostName is required"},
        {"[CasService]\nHostName=\nPort=1\n", "HostName is required"},
        {"[CasService]\nHostName=h\n", "Port is required"},
        {"[CasService]\nHostName=h\nPort=0\n", "Port is required"},
        {"[CasService]\nHostName=h\nPort=https\n", "Port is required"},
        {"[Other]\nHostName=h\nPort=1\n", "HostName is required"},
    };
    // n gives each case a fresh file name, and the case with no content points at a name that is
    // never written.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string path = dir.path + "/case" + std::to_string(n++) + ".cfg";
        if (c.content)
            dir.Write(path.substr(dir.path.size() + 1), c.content);
        // Built on an absent file whose name lacks the product word, so construction succeeds with
        // empty fields and Load can then be driven on each case's path.
        Config config(dir.path + "/absent.cfg");
        // Load raises directly, and every row expects code -11. The [Other] row fails on HostName
        // because it is checked before Port.
        ExpectConfigError([&] { config.Load(path); }, -11, c.message);
    }
}

TEST(Config, FailedLoadKeepsFieldsReadBeforeTheFailure)
{
    TempDir dir;
    // The port check fails after HostName is read, so UseSsl=yes below it is never reached and
    // SslCaCertificate gets no default.
    const std::string path = dir.Write("plain.cfg", "[CasService]\nHostName=only-host\nUseSsl=yes\n");
    // No product word in the path: the failure is dropped.
    const Config config(path);
    EXPECT_EQ("only-host", config.HostName);
    EXPECT_EQ(0, config.Port);
    EXPECT_FALSE(config.UseSsl);
    EXPECT_EQ("", config.SslCaCertificate);
}

TEST(Config, MissingFileWithoutProductWordGivesEmptySettings)
{
    TempDir dir;
    const Config config(dir.path + "/absent.cfg");
    EXPECT_EQ("", config.HostName);
    EXPECT_EQ(0, config.Port);
    EXPECT_FALSE(config.UseSsl);
}

TEST(Config, SecondTryWithoutProductWord)
{
    TempDir dir;
    // The file exists only under the name with the product word removed, so the first load fails
    // and the retry on that name succeeds.
    dir.Write("libPkcs11.so.cfg", "[CasService]\nHostName=fallback\nPort=10\n");
    const Config config(dir.path + "/libKestronaPkcs11.so.cfg");
    EXPECT_EQ("fallback", config.HostName);
    EXPECT_EQ(10, config.Port);

    // The second load's failure reaches the caller.
    ExpectConfigError([&] { Config missing(dir.path + "/libKestronaOther.so.cfg"); }, -11, "Configuration not found");

    // A good first file is used as it stands.
    dir.Write("libKestronaGood.so.cfg", "[CasService]\nHostName=first\nPort=1\n");
    // The first file loads, so there is no retry, even though the name without the word does not
    // exist.
    EXPECT_EQ("first", Config(dir.path + "/libKestronaGood.so.cfg").HostName);
}

TEST(Config, PathWithoutProductWord)
{
    // The word is cut from the file name only; the same word in a directory stays, as the next row
    // shows.
    EXPECT_EQ("/usr/lib/libPkcs11.so.cfg", Config::PathWithoutProductWord("/usr/lib/libKestronaPkcs11.so.cfg"));
    EXPECT_EQ("/opt/Kestrona/lib/libPkcs11.so.cfg",
              Config::PathWithoutProductWord("/opt/Kestrona/lib/libKestronaPkcs11.so.cfg"));
    // An empty result is given both when the word is absent and for an empty path.
    EXPECT_EQ("", Config::PathWithoutProductWord("/usr/lib/libkestrona.so.cfg")); // case matters
    EXPECT_EQ("", Config::PathWithoutProductWord(""));
}

TEST(Config, PelNeedsItsOwnSection)
{
    TempDir dir;
    const std::string path = dir.Write("module.cfg", "[CasService]\nHostName=h\nPort=1\n");
    EXPECT_EQ("h", Config(path).HostName);
    // There is no fallback to [CasService]: a file holding only that section makes ConfigPel fail
    // on HostName.
    ExpectConfigError([&] { ConfigPel pel(path); }, -11, "HostName is required");
}

TEST(Config, InstanceFromModulePath)
{
    // The test binary has no configuration file next to it and no product
    // word in its name: Config is empty, ConfigPel raises every time.
    if (GetDllPathAndName().find("Kestrona") != std::string::npos)
        GTEST_SKIP() << "build folder holds the product word";
    const Config& config = Config::Instance();
    // Instance() hands out one object, checked by comparing addresses.
    EXPECT_EQ(&config, &Config::Instance());
    EXPECT_EQ("", config.HostName);
    ExpectConfigError([] { ConfigPel::Instance(); }, -11, "Configuration not found");
    ExpectConfigError([] { ConfigPel::Instance(); }, -11, "Configuration not found");
}

} // namespace
