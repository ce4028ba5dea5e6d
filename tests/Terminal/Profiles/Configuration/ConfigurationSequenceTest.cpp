// Each family configured from its sample job: every command byte for byte
// (PIN values drawn at random matched as letters and digits), in one card
// transaction, and the log lines the steps announce.
#include "tests/Terminal/Profiles/Configuration/ConfigurationFixture.h"
#include "tests/Terminal/Profiles/Configuration/ExpectedLayout.h"

#include <gtest/gtest.h>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

using namespace Expected;
namespace V = TestValues;

constexpr char EidDir[] = "61114F0FC3253841395558054640153A149105";
constexpr char HealthDir[] =
    "61194F0FA0000005016961736563632E6170705006494153454343"
    "61384F0FE828BD080F6961736563632E617070501243494120666F72204941534543432061707073114F0FA0000005016961736563632E617070";
constexpr char CiaInfo[] = "3029020101041400000000000000000000000030303030303834310C06494153454343030206C030003000";
constexpr char Dcod[] = "301D30090C0545462E534E300030080C06494153454343A10630040402D003";
constexpr char Skd[] =
    "301C300C0C0844657641646D696E3000300C04010A0302000102010A3000301B300B0C07446576557365723000300C04010C0302000102010C3000";

class ConfigurationSequence : public ConfigurationTest {
protected:
    void ExpectSent(const Script& script)
    {
        const auto sent = handler->LogicalHex();
        EXPECT_EQ(FirstMismatch(script.commands, sent), "");
        // Everything inside one transaction, the status last.
        ASSERT_EQ(handler->transactions.size(), 1u);
        EXPECT_EQ(handler->transactions[0].begin, 0u);
        EXPECT_EQ(handler->transactions[0].end, handler->WireCount());
    }

    void ExpectLog(const std::vector<std::string>& expected)
    {
        EXPECT_EQ(LogLines(), expected);
    }

    static void Append(std::vector<std::string>& lines, const std::vector<std::string>& more)
    {
        lines.insert(lines.end(), more.begin(), more.end());
    }
};

TEST_F(ConfigurationSequence, EidCard)
{
    const auto job = EidSampleJob();
    const auto& m = TestMaterial::Get();
    Configure(CardFamily::DovEid, job->Chip());

    const auto& chip = job->Chip();
    const std::string picture = Record("02", BytesOf(*chip.Picture));
    const std::string auth = Record("03", m.authenticationCertificate);
    const std::string sign = Record("03", m.signatureCertificate);
    const std::string ca = Record("03", m.caCertificate);
    const std::string sod = Hex(ScriptedSecurityObject());
    const auto authKey = CrtHex(m.rsa2048Private, 128);
    const auto signKey = CrtHex(m.otherRsa2048Private, 128);

    Script s;
    s.Delete("D003");
    s.CreateAndUpdate("D003", Rules::Plain, SerialNumber("00A1B2C3"));
    s.Update("2F00", EidDir);
    s.CreateAndUpdate("5032", Rules::Plain, CiaInfo);
    s.CreateAndUpdate("5031", Rules::Plain, "A006300404027002A306300404027003A406300404027005A706300404027006A806300404027001");
    s.CreateAndUpdate("7001", Rules::Plain,
                      "3027300B0C0750494E5369676E30003003040101A1133011030304C0500A0105020106020108800101"
                      "302530090C0550494E434830003003040102A1133011030304C0500A0105020106020108800102"
                      "302330070C0350554B30003003040105A1133011030304C2500A0105020106020108800105");
    s.CreateAndUpdate("7002", Rules::KeyDirectory,
                      "302F30110C0943485369676E50724B030207803000300D04010103030620400201013000A10B3009300304010102020800"
                      "302B300E0C06434850724B31030207803000300C040102030205600201023000A10B3009300304010202020800");
    s.CreateAndUpdate("7003", Rules::Plain, Skd);
    s.CreateAndUpdate("7005", Rules::KeyDirectory,
                      "3020300E0C0A4348436572745369676E300030040402C001A108300630040402C001"
                      "301D300B0C0743484365727431300030040402C002A108300630040402C002"
                      "301E300C0C084348436572744341300030040402C010A108300630040402C010");
    s.CreateAndUpdate("7006", Rules::Plain, Dcod);
    s.CreateDf("CD00");
    s.CreateEf("CD00CD01", 260, Rules::Data);
    s.Write(IdentityRecord(chip, false));
    s.CreateEf("CD00CD02", static_cast<std::size_t>(chip.Picture->__size) + 4, Rules::Data);
    s.Write(picture);
    s.CreateEf("CD00CD03", 260, Rules::Data);
    s.Write(CardInfoRecord(chip));
    s.CreateAndUpdate("CD00CD10", Rules::Data, sod);
    s.CreateDf("C000");
    s.CreateEf("C000C001", m.authenticationCertificate.size() + 4, Rules::Certificate);
    s.Write(auth);
    s.CreateEf("C000C002", m.signatureCertificate.size() + 4, Rules::Certificate);
    s.Write(sign);
    s.CreateEf("C000C006", m.caCertificate.size() + 4, Rules::Certificate);
    s.Write(ca);
    s.CreatePin("02", "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD", 6, "010201");
    s.UpdatePin("02", 8, 6, Lit("313233343536"));
    s.CreatePin("01", "F3A9A9BCA6A7F3FFFFB8AEAD", 6, "010201");
    s.UpdatePin("01", 8, 6, Alnum(8));
    s.CreatePin("05", "F3A9A7BCA6A7F3FFADB8AEAD", 6, "010202");
    s.UpdatePin("05", 10, 10, Alnum(10));
    s.CreatePrivateKey("01", "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD", 256, 0);
    s.UpdatePrivateKey("01", authKey[0], authKey[1], authKey[4], authKey[2], authKey[3]);
    s.CreatePrivateKey("02", "FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD", 256, 1);
    s.UpdatePrivateKey("02", signKey[0], signKey[1], signKey[4], signKey[2], signKey[3]);
    s.CreateSecretKey("10", Rules::DevPerso);
    s.UpdateSecretKey("10", V::DevPersoMac, V::DevPersoEnc);
    s.CreateSecretKey("0C", Rules::DeviceKey);
    s.UpdateSecretKey("0C", V::DovEidKeyB, V::DovEidKeyA);
    s.CreateSecretKey("0A", Rules::DeviceKey);
    s.UpdateSecretKey("0A", "FFEEDDCCBBAA99887766554433221100", "00112233445566778899AABBCCDDEEFF");
    Environments(s, true);
    s.SetStatus(2);
    ExpectSent(s);

    std::vector<std::string> log{
        "Configure...", "Prepare EF.SN file.", "Prepare EF.DIR file.", "Prepare EF.CIAInfo file.",
        "Prepare EF.OD file.", "Prepare EF.AOD file.", "Prepare EF.PrKD file.", "Prepare EF.SKD file.",
        "Prepare EF.CD file.", "Prepare and personalize EF.DCOD file.", "Prepare EF.Identity file.",
        "Prepare EF.Picture file.", "Prepare EF.CardInfo file.", "Prepare EF.CertCHAuth file.",
        "Prepare EF.CertCHSign file.", "Prepare EF.CertCHCA file.", "Prepare EF.SDO file.",
        "Delete existing EF.SN file.", "Create EF.SN file.", "Personalize EF.SN file.", "Personalize EF.DIR file.",
        "Create EF.CIAInfo file.", "Personalize EF.CIAInfo file.", "Create EF.OD file.", "Personalize EF.OD file.",
        "Create EF.AOD file.", "Personalize EF.AOD file.", "Create EF.PrKD file.", "Personalize EF.PrKD file.",
        "Create EF.SKD file.", "Personalize EF.SKD file.", "Create EF.CD file.", "Personalize EF.CD file.",
        "Create and personalize EF.DCOD file.", "Personalize EF.DCOD file.", "Create DF.Data folder.",
        "Create EF.Identity file.", "Personalize EF.Identity file.", "Create EF.Picture file.",
        "Personalize EF.Picture file.", "Create EF.CardInfo file.", "Personalize EF.CardInfo file.",
        "Create EF.SOD file.", "Personalize EF.SOD file.", "Create DF.Cert folder.", "Create EF.CertCHAuth file.",
        "Personalize EF.CertCHAuth file.", "Create EF.CertCHSign file.", "Personalize EF.CertCHSign file.",
        "Create EF.CertCHCA file.", "Personalize EF.CertCHCA file.", "Create SDO.PinCH object.",
        "Personalize SDO.PinCH object.", "Create SDO.PinSign object.", "Personalize SDO.PinSign object.",
        "Create SDO.PUK object.", "Personalize SDO.PUK object.", "Create SDO.PrKCHAuth object.",
        "Personalize SDO.PrK* object.", "Create SDO.PrKCHSign object.", "Personalize SDO.PrK* object.",
        "Create SDO.DevPerso object.", "Personalize SDO.DevPerso object.", "Create SDO.DevUser object.",
        "Personalize SDO.DevUser object.", "Create SDO.DevAdmin object.", "Personalize SDO.DevAdmin object."};
    Append(log, EnvironmentLines(true));
    log.push_back("Set applet status to CONFIGURED.");
    ExpectLog(log);
}

TEST_F(ConfigurationSequence, HealthCard)
{
    const auto job = HealthSampleJob();
    const auto& m = TestMaterial::Get();
    Configure(CardFamily::DovEidHealth, job->Chip());

    const auto& chip = job->Chip();
    const auto key1 = CrtHex(m.rsa1024Private, 64);
    const auto public1 = PublicHex(m.rsa1024Public);
    const auto key3 = CrtHex(m.rsa2048Private, 128);
    const auto public3 = PublicHex(m.rsa2048Public);
    const std::string keyDirectoryRules = Rules::KeyDirectory;

    Script s;
    s.Delete("D003");
    s.CreateAndUpdate("D003", Rules::Plain, SerialNumber("1234ABCD"), "E0");
    s.Delete("2F00");
    s.CreateAndUpdate("2F00", Rules::Plain, HealthDir, "F0");
    s.CreateAndUpdate("5032", Rules::Plain, CiaInfo, "90");
    s.CreateAndUpdate("5031", Rules::Plain,
                      "A006300404027002A106300404027004A306300404027003A406300404027005A706300404027006A806300404027001",
                      "88");
    s.CreateAndUpdate("7001", Rules::Plain, "302530090C0550494E434830003003040101A1133011030304C0500A0105020106020108800101");
    s.CreateAndUpdate("7002", keyDirectoryRules,
                      "3056300E0C06434850724B31030207803000300C040101030205600201013000A10B3009300304010102020400"
                      "300E0C06434850724B33030207803000300C040103030205600201033000A10B3009300304010302020800");
    s.CreateAndUpdate("7003", Rules::Plain, Skd);
    s.CreateAndUpdate("7005", keyDirectoryRules,
                      "303A300B0C0743484365727431300030040402C001A108300630040402C001"
                      "300B0C0743484365727433300030040402C003A108300630040402C003");
    s.CreateAndUpdate("7006", Rules::Plain, Dcod);
    s.CreateDf("CD00");
    s.CreateEf("CD00CD01", 260, Rules::Data);
    s.Write(IdentityRecord(chip, false));
    s.CreateEf("CD00CD03", 260, Rules::Data);
    s.Write(CardInfoRecord(chip));
    s.CreateDf("C000");
    s.CreateEf("C000C001", 3072, Rules::Certificate);
    s.Write(Record("03", m.authenticationCertificate));
    s.CreateEf("C000C003", 3072, Rules::Certificate);
    s.Write(Record("03", m.signatureCertificate));
    s.CreatePin("02", "F3A7A7FFA6A6F3FFFFFFAEA7F3FFFFFFFFAD", 10, "010202");
    s.UpdatePin("02", 10, 5, Lit("3937353331"));
    s.CreatePrivateKey("01", "FBA6A6BAA6A6A6FBBABAFFBABAA7FBAEAEFFAEAEAD", 128, 0);
    s.CreatePublicKey("01", "EBFFFFA6A6A6EBFFFFBABAA7EBFFFFAEAEAD", 128);
    s.CreatePrivateKey("03", "FBA6A6BAA6A6A6FBBABAFFBABAA7FBAEAEFFAEAEAD", 256, 0);
    s.CreatePublicKey("03", "EBFFFFA6A6A6EBFFFFBABAA7EBFFFFAEAEAD", 256);
    s.UpdatePrivateKey("01", key1[0], key1[1], key1[4], key1[2], key1[3]);
    s.UpdatePublicKey("01", public1[0], public1[1]);
    s.UpdatePrivateKey("03", key3[0], key3[1], key3[4], key3[2], key3[3]);
    s.UpdatePublicKey("03", public3[0], public3[1]);
    s.CreateSecretKey("10", Rules::DevPerso);
    s.UpdateSecretKey("10", V::DevPersoMac, V::DevPersoEnc);
    s.CreateSecretKey("0C", Rules::DeviceKey);
    s.UpdateSecretKey("0C", V::HealthKeyB, V::HealthKeyA);
    s.CreateSecretKey("0A", Rules::DeviceKey);
    s.UpdateSecretKey("0A", "F0E1D2C3B4A5968778695A4B3C2D1E0F", "0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    Environments(s, false);
    s.SetStatus(2);
    ExpectSent(s);

    std::vector<std::string> log{
        "Configure...", "Prepare EF.DIR file.", "Prepare EF.SN file.", "Prepare EF.CIAInfo file.",
        "Prepare EF.OD file.", "Prepare EF.AOD file.", "Prepare EF.PrKD file.", "Prepare EF.SKD file.",
        "Prepare EF.CD file.", "Prepare and personalize EF.DCOD file.", "Prepare EF.Identity file.",
        "Prepare EF.CardInfo file.", "Prepare EF.CertCH1 file.", "Prepare EF.CertCH3 file.",
        "Delete existing EF.SN file.", "Create EF.SN file.", "Personalize EF.SN file.",
        "Delete existing EF.DIR file.", "Create EF.DIR file.", "Personalize EF.DIR file.",
        "Create EF.CIAInfo file.", "Personalize EF.CIAInfo file.", "Create EF.OD file.", "Personalize EF.OD file.",
        "Create EF.AOD file.", "Personalize EF.AOD file.", "Create EF.PrKD file.", "Personalize EF.PrKD file.",
        "Create EF.SKD file.", "Personalize EF.SKD file.", "Create EF.CD file.", "Personalize EF.CD file.",
        "Create and personalize EF.DCOD file.", "Personalize EF.DCOD file.", "Create DF.Data folder.",
        "Create EF.Identity file.", "Personalize EF.Identity file.", "Create EF.CardInfo file.",
        "Personalize EF.CardInfo file.", "Create DF.Cert folder.", "Create EF.CertCH1 file.",
        "Personalize EF.CertCH1 file.", "Create EF.CertCH3 file.", "Personalize EF.CertCH3 file.",
        "Set value from XML.", "Create SDO.PinCH object.", "Personalize SDO.PinCH object.",
        "Create SDO.PrKCH1 object.", "Create SDO.PuKCH1 object.", "Create SDO.PrKCH3 object.",
        "Create SDO.PuKCH3 object.", "Extract SDO.PrKCH1 object from XML.", "Personalize SDO.PrKCH1 object.",
        "Extract SDO.PuKCH1 object from XML.", "Personalize SDO.PuKCH1 object.",
        "Extract SDO.PrKCH3 object from XML.", "Personalize SDO.PrKCH3 object.",
        "Extract SDO.PuKCH3 object from XML.", "Personalize SDO.PuKCH3 object.", "Create SDO.DevPerso object.",
        "Personalize SDO.DevPerso object.", "Create SDO.DevUser object.", "Personalize SDO.DevUser object.",
        "Retrieve SDO.DevAdmin object from XML.", "Create SDO.DevAdmin object.",
        "Personalize SDO.DevAdmin object."};
    Append(log, EnvironmentLines(false));
    log.push_back("Set applet status to CONFIGURED.");
    ExpectLog(log);
}

TEST_F(ConfigurationSequence, SorCard)
{
    const auto job = SorSampleJob();
    const auto& m = TestMaterial::Get();
    Configure(CardFamily::SorCorporate, job->Chip());

    const auto& chip = job->Chip();
    const auto authKey = CrtHex(m.rsa2048Private, 128);
    const auto signKey = CrtHex(m.otherRsa2048Private, 128);

    Script s;
    s.Delete("D003");
    s.CreateAndUpdate("D003", Rules::Plain, SerialNumber("C0FFEE42"));
    s.Update("2F00", EidDir);
    s.CreateDf("CD00");
    s.CreateEf("CD00CD01", 260, Rules::Data);
    s.Write(IdentityRecord(chip, true));
    s.CreateEf("CD00CD02", static_cast<std::size_t>(chip.Picture->__size) + 4, Rules::Data);
    s.Write(Record("02", BytesOf(*chip.Picture)));
    s.CreateEf("CD00CD03", 260, Rules::Data);
    s.Write(CardInfoRecord(chip));
    s.CreateDf("C000");
    s.CreateEf("C000C001", m.authenticationCertificate.size() + 4, Rules::Certificate);
    s.Write(Record("03", m.authenticationCertificate));
    s.CreateEf("C000C002", m.signatureCertificate.size() + 4, Rules::Certificate);
    s.Write(Record("03", m.signatureCertificate));
    s.CreatePin("02", "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD", 6, "010201");
    s.UpdatePin("02", 8, 6, Alnum(8));
    s.CreatePin("01", "F3A9A9BCA6A7F3FFFFB8AEAD", 6, "010201");
    s.UpdatePin("01", 8, 6, Alnum(8));
    s.CreatePin("05", "F3A9A7BCA6A7F3FFADB8AEAD", 6, "010202");
    s.UpdatePin("05", 10, 10, Alnum(10));
    s.CreatePrivateKey("02", "FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD", 256, 1);
    s.UpdatePrivateKey("02", signKey[0], signKey[1], signKey[4], signKey[2], signKey[3]);
    s.CreatePrivateKey("01", "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD", 256, 0);
    s.UpdatePrivateKey("01", authKey[0], authKey[1], authKey[4], authKey[2], authKey[3]);
    s.CreateSecretKey("10", Rules::DevPerso);
    s.UpdateSecretKey("10", V::SorDevPersoMac, V::SorDevPersoEnc);
    s.CreateSecretKey("0C", Rules::DeviceKey);
    s.UpdateSecretKey("0C", V::SorKeyB, V::SorKeyA);
    s.CreateSecretKey("0A", Rules::DeviceKey);
    s.UpdateSecretKey("0A", "B1B2B3B4B5B6B7B8B9BABBBCBDBEBFB0", "A1A2A3A4A5A6A7A8A9AAABACADAEAFA0");
    Environments(s, true);
    s.SetStatus(2);
    ExpectSent(s);

    std::vector<std::string> log{
        "Configure...", "Prepare EF.SN file.", "Prepare EF.DIR file.", "Prepare EF.Identity file.",
        "Prepare EF.CardData file.", "Prepare EF.CertCHAuth file.", "Prepare EF.CertCHSign file.",
        "Delete existing EF.SN file.", "Create EF.SN file.", "Personalize EF.SN file.", "Personalize EF.DIR file.",
        "Create DF.Data folder.", "Create EF.Identity file.", "Personalize EF.Identity file.",
        "Prepare EF.Portrait file.", "Create EF.Portrait file.", "Personalize EF.Portrait file.",
        "Create EF.CardData file.", "Personalize EF.CardData file.", "Create DF.Cert folder.",
        "Create EF.CertCHAuth file.", "Personalize EF.CertCHAuth file.", "Create EF.CertCHSign file.",
        "Personalize EF.CertCHSign file.", "Create SDO.PinSign object.", "Personalize SDO.PinSign object.",
        "Create SDO.PUK object.", "Personalize SDO.PUK object.", "Create SDO.PrKCHSign object.",
        "Personalize SDO.PrK* object.", "Create SDO.PrKCHAuth object.", "Personalize SDO.PrK* object.",
        "Create SDO.DevPerso object.", "Personalize SDO.DevPerso object.", "Create SDO.DevUser object.",
        "Personalize SDO.DevUser object.", "Create SDO.DevAdmin object.", "Personalize SDO.DevAdmin object."};
    Append(log, EnvironmentLines(true));
    log.push_back("Set applet status to CONFIGURED.");
    ExpectLog(log);
}

TEST_F(ConfigurationSequence, PelCard)
{
    const auto job = PelSampleJob();
    const auto& m = TestMaterial::Get();
    Configure(CardFamily::PelCorporate, job->Chip());

    const auto& chip = job->Chip();
    const auto& profileKey = PelKeyComponents();
    const auto signKey = CrtHex(m.otherRsa2048Private, 128);
    const std::string keyRules = "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEADFBFFFFFFFFAFFF";

    Script s;
    s.Delete("D003");
    s.CreateAndUpdate("D003", Rules::Plain, SerialNumber("9F8E7D6C"));
    s.CreateDf("CD00");
    s.CreateEf("CD00CD01", 260, Rules::Data);
    s.Write(IdentityRecord(chip, false));
    s.CreateEf("CD00CD03", 260, Rules::Data);
    s.Write(CardInfoRecord(chip));
    s.CreateDf("C000");
    s.CreateEf("C000C001", 3072, Rules::PelCertificate);
    s.Write(Record("03", m.authenticationCertificate));
    // No signature certificate: the file is made and left empty.
    s.CreateEf("C000C002", 3072, Rules::PelCertificate);
    s.CreateEf("CD00CD02", static_cast<std::size_t>(chip.Picture->__size) + 4, Rules::Data);
    s.Write(Record("02", BytesOf(*chip.Picture)));
    s.CreatePin("02", "F3A7A7FFA6A6F3FFFFFFAEA7F3FFFFFFFFAD", 6, "010202");
    s.UpdatePin("02", 8, 6, Lit(V::PelInitialPin));
    s.CreatePrivateKey("01", keyRules, 256, 0);
    s.UpdatePrivateKey("01", profileKey[0], profileKey[1], profileKey[4], profileKey[2], profileKey[3]);
    s.CreatePrivateKey("02", keyRules, 256, 0);
    s.UpdatePrivateKey("02", profileKey[0], profileKey[1], profileKey[4], profileKey[2], profileKey[3]);
    s.UpdatePrivateKey("02", signKey[0], signKey[1], signKey[4], signKey[2], signKey[3]);
    s.CreateSecretKey("10", Rules::DevPerso);
    s.UpdateSecretKey("10", V::PelDevPersoMac, V::PelDevPersoEnc);
    s.CreateSecretKey("0C", Rules::DeviceKey);
    s.UpdateSecretKey("0C", V::PelKeyB, V::PelKeyA);
    s.CreateSecretKey("0A", Rules::DeviceKey);
    s.UpdateSecretKey("0A", "D1D2D3D4D5D6D7D8D9DADBDCDDDEDFD0", "C1C2C3C4C5C6C7C8C9CACBCCCDCECFC0");
    Environments(s, false);
    s.SetStatus(2);
    ExpectSent(s);

    std::vector<std::string> log{
        "Configure...", "Prepare EF.SN file.", "Prepare EF.Identity file.", "Prepare EF.CardInfo file.",
        "Prepare EF.CertCHAuth file.", "Delete existing EF.SN file.", "Create EF.SN file.",
        "Personalize EF.SN file.", "Create DF.Data folder.", "Create EF.Identity file.",
        "Personalize EF.Identity file.", "Create EF.CardInfo file.", "Personalize EF.CardInfo file.",
        "Create DF.Cert folder.", "Create EF.CertCHAuth file.", "Personalize EF.CertCHAuth file.",
        "Create EF.CertCHSign file.", "Personalize EF.CertCHSign file.", "Prepare EF.Picture file.",
        "Create EF.Picture file.", "Personalize EF.Picture file.", "Create SDO.PrKCHAuth object.",
        "Create SDO.PrKCHSign object.", "Personalize SDO.PrKCHSign object.", "Create SDO.DevPerso object.",
        "Personalize SDO.DevPerso object.", "Create SDO.DevUser object.", "Personalize SDO.DevUser object.",
        "Create SDO.DevAdmin object.", "Personalize SDO.DevAdmin object."};
    Append(log, EnvironmentLines(false));
    log.push_back("Set applet status to CONFIGURED.");
    ExpectLog(log);
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
