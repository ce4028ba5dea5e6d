// A blank chip of each first-generation family on the virtual card, configured
// from the family's sample job through the profile the registry makes for it
// (the eID card's security object signed by the signing-service stand-in),
// then read back through a new card object of the same profile: the files and
// records, the certificates, the PIN and key objects (the job's PIN unlocks
// the job's key, which signs), status CONFIGURED, the local secure channel
// with the family's keys, and personalisation to status PERSONALIZED.
#include "tests/Terminal/Integration/SignatureChecks.h"
#include "tests/Terminal/Integration/VirtualCardSetup.h"
#include "tests/Terminal/Profiles/Configuration/ConfigurationFixture.h"
#include "tests/Terminal/Profiles/Configuration/ExpectedLayout.h"
#include "tests/Terminal/Support/PlainBytes.h"
#include "tests/vcard/FamilyImages.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/CardRegistry.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

using Expected::BytesOf;
using Expected::Optional;

constexpr std::uint8_t Configured = 2;
constexpr std::uint8_t Personalized = 3;

// What a family's configuration makes of its sample job.
struct ConfiguredFamily {
    CardFamily family;
    std::vector<std::string> pins;
    // The card-holder PIN (02): the job's, or the configured default.
    std::string holderPin;
    // Certificate files and the job certificate each holds.
    std::map<std::string, const bytes TestMaterial::*> certificates;
    std::vector<std::string> privateKeys;
    std::vector<std::string> publicKeys;
    // A job key under the holder PIN, with the job's private key it holds.
    std::string signingKey;
    const bytes TestMaterial::*signingKeyDer;
    bool picture;
};

void PrintTo(const ConfiguredFamily& configured, std::ostream* out)
{
    *out << Vcard::FamilyName(configured.family);
}

const std::map<std::string, const bytes TestMaterial::*> EidCertificates{
    {"C000C001", &TestMaterial::authenticationCertificate},
    {"C000C002", &TestMaterial::signatureCertificate},
    {"C000C006", &TestMaterial::caCertificate}};
const std::map<std::string, const bytes TestMaterial::*> StaffCertificates{
    {"C000C001", &TestMaterial::authenticationCertificate}, {"C000C002", &TestMaterial::signatureCertificate}};

// The Sor and Tav sample job draws the holder PIN at random: this test gives one.
constexpr char StaffHolderPin[] = "654321";

const ConfiguredFamily Families[] = {
    {CardFamily::DovEid, {"01", "02", "05"}, "123456", EidCertificates, {"01", "02"}, {}, "01",
     &TestMaterial::rsa2048Private, true},
    {CardFamily::DovEidHealth,
     {"02"},
     "97531",
     {{"C000C001", &TestMaterial::authenticationCertificate}, {"C000C003", &TestMaterial::signatureCertificate}},
     {"01", "03"},
     {"01", "03"},
     "01",
     &TestMaterial::rsa1024Private,
     false},
    {CardFamily::SorCorporate, {"01", "02", "05"}, StaffHolderPin, StaffCertificates, {"01", "02"}, {}, "01",
     &TestMaterial::rsa2048Private, true},
    {CardFamily::TavCorporate, {"01", "02", "05"}, StaffHolderPin, StaffCertificates, {"01", "02"}, {}, "01",
     &TestMaterial::rsa2048Private, true},
    // No PIN in the job: the configured initial PIN; the job's key is the signature key.
    {CardFamily::PelCorporate,
     {"02"},
     "444444",
     {{"C000C001", &TestMaterial::authenticationCertificate}},
     {"01", "02"},
     {},
     "02",
     &TestMaterial::otherRsa2048Private,
     true},
};

// EF.SN as the configuration writes it: 5A 0A, "CRO", two zero bytes, the
// job serial number's bytes 12 to 19 read as hexadecimal, FF.
bytes SerialNumberFile(const Job_Card_ContactChipData& chip)
{
    const bytes serial = BytesOf(chip.SerialNumber);
    bytes file = ToByteVector("5A0A43524F0000", Encoding::Hex);
    const bytes digits = ToByteVector(std::string(serial.begin() + 12, serial.begin() + 20), Encoding::Hex);
    file.insert(file.end(), digits.begin(), digits.end());
    file.push_back(0xFF);
    return file;
}

KeyPtr KeyOf(const bytes& privateDer)
{
    const unsigned char* cursor = privateDer.data();
    return KeyPtr(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(privateDer.size())), EVP_PKEY_free);
}

class ConfiguredCard : public ConfigurationTest, public ::testing::WithParamInterface<ConfiguredFamily> {
protected:
    void SetUp() override
    {
        const auto& family = GetParam().family;
        signingService.SetBehaviour(Standins::SodBehaviour::Sign);
        job = SampleJob(family);
        if (family == CardFamily::SorCorporate || family == CardFamily::TavCorporate)
            job->AddPin("1", bytes(StaffHolderPin, StaffHolderPin + 6));
        chip = std::make_shared<Vcard::VirtualCard>(Vcard::MakeBlankImage(family));
        ProfileOver(family, std::make_shared<SpyHandler>(chip))->Configure(job->Chip());
        // Read back by a new card object: nothing comes from the writer's cache.
        readHandler = std::make_shared<SpyHandler>(chip);
        card = ProfileOver(family, readHandler);
    }

    std::unique_ptr<TestJob> job;
    std::shared_ptr<Vcard::VirtualCard> chip;
    std::shared_ptr<SpyHandler> readHandler;
    std::shared_ptr<Card> card;
};

TEST_P(ConfiguredCard, ReadsBackThroughItsProfile)
{
    const auto& expected = GetParam();
    const auto& chipData = job->Chip();
    const auto& m = TestMaterial::Get();
    EXPECT_EQ(card->GetTypeName(), CardRegistry::Instance().Find(Vcard::AtrsOf(expected.family).front())->typeName);
    EXPECT_EQ(GetAppletStatus(*card), Configured);

    EXPECT_EQ(card->Get<FileSerialNumber>("")->GetData(), SerialNumberFile(chipData));
    const auto identity = card->Get<FileIdentity>("");
    EXPECT_EQ(identity->GetFirstName(), Optional(chipData.FirstName));
    EXPECT_EQ(identity->GetLastName(), Optional(chipData.LastName));
    EXPECT_EQ(identity->GetBirthDate(), Optional(chipData.BirthDate));
    EXPECT_EQ(identity->GetOib(), Optional(chipData.Oib));
    const auto cardInfo = card->Get<FileCardInfo>("");
    EXPECT_EQ(cardInfo->GetCardNumber(), Optional(chipData.CardNumber));
    EXPECT_EQ(cardInfo->GetExpirationDate(), Optional(chipData.ExpirationDate));
    EXPECT_EQ(cardInfo->GetIssuer(), Optional(chipData.Issuer));
    const bool hasPicture = card->Execute<Action::Unknown, FilePicture>("");
    EXPECT_EQ(hasPicture, expected.picture);
    if (expected.picture) {
        EXPECT_EQ(card->Get<FilePicture>("")->GetPicture(), BytesOf(*chipData.Picture));
    }

    for (const auto& [path, certificate] : expected.certificates)
        EXPECT_EQ(card->Get<FileCertificate>(path)->GetCertificateData(), m.*certificate) << path;

    for (const auto& ref : expected.pins) {
        const auto pin = card->Get<Pin>(ref);
        ASSERT_TRUE(pin) << ref;
        EXPECT_GT(pin->GetMaxTries(), 0) << ref;
        EXPECT_EQ(pin->GetRemTries(), pin->GetMaxTries()) << ref;
    }
    for (const auto& ref : expected.privateKeys)
        EXPECT_GT(card->Get<PrivateKey>(ref)->GetKeySize(), 0) << ref;
    for (const auto& ref : expected.publicKeys)
        EXPECT_TRUE(card->Get<PublicKey>(ref)->GetModulus()) << ref;

    // The job's PIN unlocks the job's key, which signs as the job's key does.
    card->Get<Pin>("02")->Verify(expected.holderPin);
    const bytes hash = Sha("configured card", EVP_sha256());
    const bytes signature = card->Get<PrivateKey>(expected.signingKey)->Authenticate(DigestInfoSha256(hash));
    const KeyPtr key = KeyOf(m.*expected.signingKeyDer);
    ASSERT_TRUE(key);
    EXPECT_TRUE(RsaVerifies(key.get(), hash, signature));
}

TEST_P(ConfiguredCard, OpensItsLocalChannelAndIsPersonalized)
{
    readHandler->Clear();
    card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    EXPECT_EQ(card->GetSecureChannelType(), SecureChannelType::ProfileKeys);
    // The configuration wrote the profile's own pair under reference 12.
    int keyReference = -1;
    for (const auto& c : readHandler->log)
        if (c.ins == 0x22 && c.p1 == 0xC1 && !c.data.empty())
            keyReference = c.data.back();
    EXPECT_EQ(keyReference, 12);

    readHandler->Clear();
    EXPECT_EQ(card->Get<FileIdentity>("", ReadBehaviour::ReadFromCard)->GetFirstName(), Optional(job->Chip().FirstName));
    ASSERT_FALSE(readHandler->log.empty());
    for (const auto& c : readHandler->log) {
        if (c.ins != 0xC0) {
            EXPECT_EQ(c.cla & 0x0C, 0x0C) << "unprotected command " << int(c.ins);
        }
    }

    card->Personalize(job->Chip(), {});
    EXPECT_EQ(GetAppletStatus(*card), Personalized);
    EXPECT_EQ(chip->Snapshot().appletStatus, Personalized);
}

INSTANTIATE_TEST_SUITE_P(Families, ConfiguredCard, ::testing::ValuesIn(Families),
                         [](const ::testing::TestParamInfo<ConfiguredFamily>& info) {
                             return Vcard::FamilyName(info.param.family);
                         });

// The eID card's security object is the one the service signed over the
// contents the card holds.
TEST_F(ConfigurationTest, EidCardHoldsTheSecurityObjectSignedOverItsContents)
{
    signingService.SetBehaviour(Standins::SodBehaviour::Sign);
    const auto job = EidSampleJob();
    const auto chip = std::make_shared<Vcard::VirtualCard>(Vcard::MakeBlankImage(CardFamily::DovEid));
    ProfileOver(CardFamily::DovEid, std::make_shared<SpyHandler>(chip))->Configure(job->Chip());
    const auto card = ProfileOver(CardFamily::DovEid, std::make_shared<SpyHandler>(chip));

    const auto request = signingService.LastRequest();
    ASSERT_TRUE(request);
    const std::vector<PlainBytes> groups(request->dataGroups.begin(), request->dataGroups.begin() + 7);
    EXPECT_TRUE(signingService.Signer().Verifies(Plain(card->Get<File>("CD00CD10")->GetData()), groups));
    EXPECT_EQ(Plain(card->Get<FileIdentity>("")->GetData()), groups[1]);
    EXPECT_EQ(Plain(card->Get<FileCertificate>("C000C001")->GetData()), groups[4]);
}

// A repeated entry of a job list, taken as the family defines it: what the
// job gains, and what the chip holds for it afterwards.
struct RepeatedEntries {
    const char* name;
    CardFamily family;
    std::function<void(TestJob&)> repeat;
    std::function<void(Card&, const Vcard::CardImage&)> check;
};

void PrintTo(const RepeatedEntries& repeated, std::ostream* out)
{
    *out << repeated.name;
}

// The DER SubjectPublicKeyInfo of a DER RSA private key.
bytes PublicDerOf(const bytes& privateDer)
{
    const KeyPtr key = KeyOf(privateDer);
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key.get(), &der);
    bytes out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return out;
}

// The private key `reference` signs as `privateDer` does, once PIN 02 has
// taken `pin`.
void SignsAs(Card& card, const std::string& pin, const std::string& reference, const bytes& privateDer)
{
    card.Get<Pin>("02")->Verify(pin);
    const bytes hash = Sha("repeated entries", EVP_sha256());
    const bytes signature = card.Get<PrivateKey>(reference)->Authenticate(DigestInfoSha256(hash));
    const KeyPtr key = KeyOf(privateDer);
    ASSERT_TRUE(key);
    EXPECT_TRUE(RsaVerifies(key.get(), hash, signature)) << reference;
}

const RepeatedEntries Repeats[] = {
    // A later certificate of a type takes the place of the earlier one.
    {"EidCertificateAs257", CardFamily::DovEid,
     [](TestJob& j) { j.AddCertificate("257", TestMaterial::Get().caCertificate); },
     [](Card& card, const Vcard::CardImage&) {
         EXPECT_EQ(card.Get<FileCertificate>("C000C001")->GetCertificateData(), TestMaterial::Get().caCertificate);
         EXPECT_EQ(card.Get<FileCertificate>("C000C002")->GetCertificateData(),
                   TestMaterial::Get().signatureCertificate);
     }},
    {"SorCertificateRepeated", CardFamily::SorCorporate,
     [](TestJob& j) {
         j.AddPin("1", bytes(StaffHolderPin, StaffHolderPin + 6));
         j.AddCertificate("02", TestMaterial::Get().caCertificate);
     },
     [](Card& card, const Vcard::CardImage&) {
         EXPECT_EQ(card.Get<FileCertificate>("C000C002")->GetCertificateData(), TestMaterial::Get().caCertificate);
     }},
    // The health card's holder PIN takes the last value; a later key pair
    // is written over the earlier one; SDO.DevAdmin takes the first entry's
    // keys; a later certificate replaces the earlier one.
    {"HealthPinKeysAndCertificate", CardFamily::DovEidHealth,
     [](TestJob& j) {
         const auto& m = TestMaterial::Get();
         j.AddCertificate(" 3", m.caCertificate);
         j.AddPin("1", bytes{'8', '6', '4', '2', '0', '1'});
         j.AddAsymmetricKey("3", m.otherRsa2048Private, PublicDerOf(m.otherRsa2048Private));
         j.AddSymmetricKey(3, bytes(16, 0x5A), bytes(16, 0xA5));
     },
     [](Card& card, const Vcard::CardImage& chip) {
         const auto& m = TestMaterial::Get();
         EXPECT_EQ(card.Get<FileCertificate>("C000C003")->GetCertificateData(), m.caCertificate);
         SignsAs(card, "864201", "03", m.otherRsa2048Private);
         const auto modulus = card.Get<PublicKey>("03")->GetModulus();
         ASSERT_TRUE(modulus);
         EXPECT_EQ(ToString(*modulus, Encoding::Hex), PublicHex(PublicDerOf(m.otherRsa2048Private)).front());
         // The first entry's keys, not the repeat's.
         const auto devAdmin = chip.sdos.find(0xBF8A0A);
         ASSERT_NE(devAdmin, chip.sdos.end());
         std::string written;
         for (const auto& part : devAdmin->second.templates)
             written += ToString(bytes(part.value.begin(), part.value.end()), Encoding::Hex);
         EXPECT_NE(written.find("0F1E2D3C4B5A69788796A5B4C3D2E1F0"), std::string::npos) << written;
         EXPECT_EQ(written.find("5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A"), std::string::npos) << written;
     }},
    // The Pel card's key object is written again with the later key.
    {"PelKeyWrittenAgain", CardFamily::PelCorporate,
     [](TestJob& j) { j.AddAsymmetricKey("2", TestMaterial::Get().rsa2048Private, std::nullopt); },
     [](Card& card, const Vcard::CardImage&) { SignsAs(card, "444444", "02", TestMaterial::Get().rsa2048Private); }},
};

class RepeatedEntry : public ConfigurationTest, public ::testing::WithParamInterface<RepeatedEntries> {};

TEST_P(RepeatedEntry, TakenAsTheFamilyDefines)
{
    const auto& repeated = GetParam();
    const auto job = SampleJob(repeated.family);
    repeated.repeat(*job);
    const auto chip = std::make_shared<Vcard::VirtualCard>(Vcard::MakeBlankImage(repeated.family));
    ProfileOver(repeated.family, std::make_shared<SpyHandler>(chip))->Configure(job->Chip());
    const auto card = ProfileOver(repeated.family, std::make_shared<SpyHandler>(chip));
    EXPECT_EQ(GetAppletStatus(*card), Configured);
    repeated.check(*card, chip->Snapshot());
}

INSTANTIATE_TEST_SUITE_P(Families, RepeatedEntry, ::testing::ValuesIn(Repeats),
                         [](const ::testing::TestParamInfo<RepeatedEntries>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
