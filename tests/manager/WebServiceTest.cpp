// The pieces of the card manager's web-service client: the decryption of the
// initial PIN against the issuer service's own encryption, and the settings
// that say where the service is.
#include "manager/InitialPin.h"
#include "manager/IssuerService.h"

#include "tests/standins/issuer/IssuerActivationService.h"

#include "tests/Terminal/Support/CatchTerminal.h"

#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/TerminalException.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using StandIns::IssuerActivationService;
using Testing::CatchTerminal;

// The service encrypts, the card manager decrypts: PINs of every length one
// block holds come back exactly.
TEST(InitialPin, DecryptsWhatTheServiceEncrypts)
{
    for (const std::string pin : {"1", "234567", "23456789", "1234567890", "123456789012345"}) {
        const std::string encrypted =
            IssuerActivationService::EncryptInitialPin("12345678903", "E1000001", "482915", pin).toStdString();
        EXPECT_EQ(DecryptInitialPin("12345678903", "E1000001", "482915", encrypted), pin) << pin;
    }
}

struct RefusedCase {
    const char* name;
    std::string encrypted;
};

TEST(InitialPin, RefusesWhatCannotBeThePin)
{
    const auto encrypt = [](const std::string& code, const std::string& pin) {
        return IssuerActivationService::EncryptInitialPin("12345678903", "E1000001", code, pin).toStdString();
    };
    const RefusedCase cases[] = {
        {"another code", encrypt("000000", "234567")},
        {"empty", ""},
        {"shorter than a block", "MTIzNDU2Nzg="},
        {"two blocks", encrypt("482915", "1234567890123456")},
        {"not Base64", "*not Base64*"},
    };
    for (const auto& c : cases) {
        const auto caught =
            CatchTerminal([&] { DecryptInitialPin("12345678903", "E1000001", "482915", c.encrypted); });
        EXPECT_EQ(caught.code, ErrorCode::InvalidArgument) << c.name;
        // The exception names no value.
        EXPECT_EQ(std::string(caught.what()).find("234567"), std::string::npos) << c.name;
    }
}

// Requests are made through Qt's network classes, which want an application.
class IssuerSettings : public ::testing::Test {
protected:
    IssuerSettings() : application(argc, argv) {}

    std::string Write(const std::string& text)
    {
        const std::string path = folder.filePath("Holmbrook.cfg").toStdString();
        std::ofstream(path) << text;
        return path;
    }

    // Where a request for `method` goes.
    static QString Address(const IssuerService& service, const QString& method)
    {
        QNetworkAccessManager manager;
        QNetworkReply* reply = service.Post(manager, method, QJsonObject());
        const QString address = reply->url().toString();
        reply->abort();
        return address;
    }

    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    int argc = 1;
    QCoreApplication application;
    QTemporaryDir folder;
};

TEST_F(IssuerSettings, DefaultsWithoutFileOrEntry)
{
    EXPECT_EQ(IssuerService().ApiBase(), QString("https://cms.kestrona.example/kestronaCard"));
    EXPECT_EQ(IssuerService::FromConfiguration(folder.filePath("missing.cfg").toStdString()).ApiBase(),
              QString("https://cms.kestrona.example/kestronaCard"));
    const auto other = IssuerService::FromConfiguration(Write("[Log]\nIsEnabled = false\n"));
    EXPECT_EQ(other.ApiBase(), QString("https://cms.kestrona.example/kestronaCard"));
    EXPECT_EQ(Address(other, "check_version"), QString("https://cms.kestrona.example/kestronaCard/check_version"));
}

TEST_F(IssuerSettings, AFileThatDoesNotParseKeepsEveryDefault)
{
    // Read while the window is made: the broken file is logged, not raised,
    // and not even the entries before the bad line count.
    const auto service =
        IssuerService::FromConfiguration(Write("[IssuerService]\nApiBase = https://issuer.test/api\nno separator\n"));
    EXPECT_EQ(service.ApiBase(), QString("https://cms.kestrona.example/kestronaCard"));
}

TEST_F(IssuerSettings, ConfiguredAddress)
{
    const auto service =
        IssuerService::FromConfiguration(Write("[issuerservice]\napibase = https://issuer.test:8443/api//\n"));
    EXPECT_EQ(service.ApiBase(), QString("https://issuer.test:8443/api"));
    EXPECT_EQ(Address(service, "check_card"), QString("https://issuer.test:8443/api/check_card"));
}

TEST_F(IssuerSettings, AddressNotHttpsIsNeverContacted)
{
    for (const char* base : {"http://issuer.test/api", "ftp://issuer.test/api", "issuer.test/api", "https:///api"}) {
        const auto service = IssuerService::FromConfiguration(Write(std::string("[IssuerService]\nApiBase = ") + base));
        EXPECT_EQ(Address(service, "check_card"), QString()) << base;
    }
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
