#include "tests/Terminal/Profiles/Configuration/ConfigurationFixture.h"

#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/LogManager.h"
#include "tests/vcard/CardCrypto.h"
#include "tests/vcard/CardImage.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace Dov::Ziruvorozo::Terminal::Testing {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string BnHex(const EVP_PKEY* key, const char* name, std::size_t length)
{
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        throw std::runtime_error(std::string("no RSA parameter ") + name);
    const auto size = static_cast<std::size_t>(BN_num_bytes(bn));
    bytes out(std::max(size, length), 0);
    BN_bn2bin(bn, out.data() + (out.size() - size));
    BN_free(bn);
    return ToString(out, Encoding::Hex);
}

std::vector<std::string> Crt(const EVP_PKEY* key, std::size_t length)
{
    return {BnHex(key, OSSL_PKEY_PARAM_RSA_FACTOR1, length), BnHex(key, OSSL_PKEY_PARAM_RSA_FACTOR2, length),
            BnHex(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, length), BnHex(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, length),
            BnHex(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, length)};
}

// The Pel profile key of the test configuration, made once per program.
const Vcard::KeyHandle& PelKey()
{
    static const Vcard::KeyHandle key = Vcard::GenerateRsa(2048);
    return key;
}

bytes Text(const std::string& text)
{
    return bytes(text.begin(), text.end());
}

} // namespace

bytes ScriptedSecurityObject()
{
    return ToByteVector("7782001330819F300D06092A864886F70D010101050003", Encoding::Hex);
}

std::vector<std::string> CrtHex(const bytes& privateDer, std::size_t length)
{
    const unsigned char* cursor = privateDer.data();
    KeyPtr key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(privateDer.size())), &EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("not a DER private key");
    return Crt(key.get(), length);
}

std::vector<std::string> PublicHex(const bytes& publicDer)
{
    const unsigned char* cursor = publicDer.data();
    KeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(publicDer.size())), &EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("not a DER public key");
    return {BnHex(key.get(), OSSL_PKEY_PARAM_RSA_N, 0), BnHex(key.get(), OSSL_PKEY_PARAM_RSA_E, 0)};
}

void ConfigurationTest::Configure(CardFamily family, const Job_Card_ContactChipData& job)
{
    ProfileOver(family, handler)->Configure(job);
}

const std::vector<std::string>& TestConfiguration::PelKeyComponents()
{
    static const std::vector<std::string> components = Crt(PelKey().get(), 128);
    return components;
}

TestConfiguration::TestConfiguration(const std::map<std::string, std::string>& changed)
{
    char pattern[] = "/tmp/kestrona-configuration-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("no temporary directory");
    directory = pattern;
    logPath = directory + "/Terminal.log";
    std::ofstream(directory + "/pel-key.pem") << Vcard::KeyToPem(PelKey());

    bytes answer = Text("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
    const bytes object = ScriptedSecurityObject();
    answer.insert(answer.end(), object.begin(), object.end());
    signingService.SetScriptedAnswer(Standins::SodBehaviour::Scripted, Vcard::Bytes(answer.begin(), answer.end()));

    WriteConfiguration(changed);
}

TestConfiguration::~TestConfiguration()
{
    std::remove((GetDllPathAndName() + ".cfg").c_str());
    for (const char* name : {"/Terminal.log", "/pel-key.pem"})
        std::remove((directory + name).c_str());
    rmdir(directory.c_str());
}

void TestConfiguration::WriteConfiguration(const std::map<std::string, std::string>& changed)
{
    using namespace TestValues;
    const std::vector<std::pair<std::string, std::string>> entries{
        {"Log.IsEnabled", "true"},
        {"Log.LogLevel", "INFO"},
        {"LogBackends.Terminal", logPath},
        {"ChannelKeys.DovEidKeyA", DovEidKeyA},
        {"ChannelKeys.DovEidKeyB", DovEidKeyB},
        {"ChannelKeys.DovEidHealthKeyA", HealthKeyA},
        {"ChannelKeys.DovEidHealthKeyB", HealthKeyB},
        {"ChannelKeys.PelCorporateKeyA", PelKeyA},
        {"ChannelKeys.PelCorporateKeyB", PelKeyB},
        {"ChannelKeys.SorCorporateKeyA", SorKeyA},
        {"ChannelKeys.SorCorporateKeyB", SorKeyB},
        {"CardConfiguration.DevPersoEncKey", DevPersoEnc},
        {"CardConfiguration.DevPersoMacKey", DevPersoMac},
        {"CardConfiguration.SorDevPersoEncKey", SorDevPersoEnc},
        {"CardConfiguration.SorDevPersoMacKey", SorDevPersoMac},
        {"CardConfiguration.PelDevPersoEncKey", PelDevPersoEnc},
        {"CardConfiguration.PelDevPersoMacKey", PelDevPersoMac},
        {"CardConfiguration.HealthAdminEncKey", HealthAdminEnc},
        {"CardConfiguration.HealthAdminMacKey", HealthAdminMac},
        {"CardConfiguration.HealthHolderPin", HealthHolderPin},
        {"CardConfiguration.PelInitialPin", PelInitialPin},
        {"CardConfiguration.PelPrivateKeyFile", directory + "/pel-key.pem"},
        {"Sod.Address", "127.0.0.1"},
        {"Sod.Port", std::to_string(signingService.Port())},
        {"Sod.Timeout", "20000"},
    };
    const std::string path = GetDllPathAndName() + ".cfg";
    std::ofstream out(path, std::ios::trunc);
    std::string section;
    for (const auto& [name, value] : entries) {
        const std::size_t dot = name.find('.');
        if (name.substr(0, dot) != section) {
            section = name.substr(0, dot);
            out << "[" << section << "]\n";
        }
        const auto change = changed.find(name);
        out << name.substr(dot + 1) << " = " << (change == changed.end() ? value : change->second) << "\n";
    }
    out.close();
    LogManager::Instance().UseConfiguration(path);
}

std::string TestConfiguration::LogText() const
{
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ConfigurationTest::LogLines() const
{
    std::vector<std::string> lines;
    std::istringstream in(LogText());
    const std::regex layout(R"(^\[P\.\d+, [^;]+; (\w+)\]: Terminal : (.*)$)");
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, match, layout) && match[1] == "Informational")
            lines.push_back(match[2]);
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    return lines;
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
