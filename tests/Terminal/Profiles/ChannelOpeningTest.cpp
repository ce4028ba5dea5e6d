// Secure-channel opening of every profile against the virtual card: type 4
// with the family's keys from ChannelKeys (their defaults: this program's
// configuration file names none), type 5 through loopback stand-ins of the
// remote card-authentication service (section "CasService" over TLS checked
// against the configured CA file, "CasServicePel" over HTTP), every other
// type refused with -7 before the configuration is read or anything is sent.
//
// The settings are read once per process from the file beside this program,
// which the first test writes; the program's cases take turns (CTest lock).
#include "tests/Terminal/Foundation/TempDir.h"
#include "tests/Terminal/Profiles/ProfileTestSupport.h"
#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/Terminal/Support/PlainBytes.h"
#include "tests/standins/CasStandIn.h"
#include "tests/standins/ServiceIdentity.h"
#include "tests/vcard/FamilyImages.h"

#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Foundation/ChannelKeys.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/SettingsFile.h"
#include "Terminal/Profiles/DovEidBaseCard.h"
#include "Terminal/Profiles/DovEidCard.h"
#include "Terminal/Profiles/DovEidGen2Card.h"
#include "Terminal/Profiles/DovEidHealthCard.h"
#include "Terminal/Profiles/KestronaGen2Card.h"
#include "Terminal/Profiles/PelCorporateCard.h"
#include "Terminal/Profiles/SorCorporateCard.h"
#include "Terminal/Profiles/TavCorporateCard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

using StandIns::CasCardKeys;
using StandIns::CasStandIn;

CasCardKeys StandInKeys(int generation)
{
    const auto keys = Vcard::FixtureChannelKeys(
        generation, generation >= 2 ? Vcard::kGen2AdminChannelKey : Vcard::kGen1AdminChannelKey);
    return {generation, Wiping(keys.enc), Wiping(keys.mac)};
}

// The two services and the configuration file naming them, for the whole
// process (the settings are read once).
struct Services {
    TempDir directory;
    std::string caFile;
    std::unique_ptr<CasStandIn> main;  // "CasService", TLS
    std::unique_ptr<CasStandIn> pel;   // "CasServicePel", plain HTTP
    std::string configPath = GetDllPathAndName() + ".cfg";

    Services()
    {
        const auto identity = StandIns::MakeServiceIdentity("profiles", {"localhost"});
        caFile = directory.Write("ca.pem", identity.caPem);
        const auto serverFile = directory.Write("server.pem", identity.keyAndCertificatePem);
        main = std::make_unique<CasStandIn>(StandInKeys(1), serverFile);
        pel = std::make_unique<CasStandIn>(StandInKeys(1));
        std::ofstream(configPath) << "[CasService]\nHostName = localhost\nPort = " << main->Port()
                                  << "\nUseSsl = true\nSslCaCertificate = " << caFile
                                  << "\n[CasServicePel]\nHostName = 127.0.0.1\nPort = " << pel->Port()
                                  << "\nUseSsl = false\n";
    }

    ~Services() { std::remove(configPath.c_str()); }

    static Services& Get()
    {
        static Services services;
        return services;
    }
};

// A profile whose opening hook a test may call by itself.
template <typename Profile>
class Exposed : public Profile {
public:
    using Profile::Profile;
    using Profile::OnOpenSecureChannel;
};

struct Family {
    const char* typeName;
    int generation;
    // The family's local key pair in the configuration.
    std::function<ChannelKeyPair(const ChannelKeys&)> keys;
    bool pelService;
    // OnOpenSecureChannel of a profile made directly over the handler.
    std::function<std::shared_ptr<ISecureChannel>(std::shared_ptr<ICommandHandler>, const std::string&,
                                                  SecureChannelType)>
        openDirectly;
};

template <typename Profile>
std::function<std::shared_ptr<ISecureChannel>(std::shared_ptr<ICommandHandler>, const std::string&,
                                              SecureChannelType)>
Direct()
{
    return [](std::shared_ptr<ICommandHandler> handler, const std::string& atr, SecureChannelType type) {
        const auto card = std::make_shared<Exposed<Profile>>("Virtual Reader 0", atr, handler, true,
                                                             CardRegistry::ShortTypeName(typeid(Profile).name()));
        return card->OnOpenSecureChannel(type);
    };
}

void PrintTo(const Family& family, std::ostream* out)
{
    *out << family.typeName;
}

const Family Families[] = {
    {"DovEidCard", 1, [](const ChannelKeys& k) { return k.DovEid; }, false, Direct<DovEidCard>()},
    {"PelCorporateCard", 1, [](const ChannelKeys& k) { return k.PelCorporate; }, true, Direct<PelCorporateCard>()},
    {"DovEidHealthCard", 1, [](const ChannelKeys& k) { return k.DovEidHealth; }, false, Direct<DovEidHealthCard>()},
    {"SorCorporateCard", 1, [](const ChannelKeys& k) { return k.SorCorporate; }, false, Direct<SorCorporateCard>()},
    // The Tav cards share the Sor cards' pair.
    {"TavCorporateCard", 1, [](const ChannelKeys& k) { return k.SorCorporate; }, false, Direct<TavCorporateCard>()},
    {"DovEidGen2Card", 2, [](const ChannelKeys& k) { return ChannelKeyPair{k.Gen2UserEnc, k.Gen2UserMac}; }, false,
     Direct<DovEidGen2Card>()},
    {"KestronaGen2Card", 2, [](const ChannelKeys& k) { return ChannelKeyPair{k.Gen2UserEnc, k.Gen2UserMac}; }, false,
     Direct<KestronaGen2Card>()},
};

// The key reference in the opening's MANAGE SECURITY ENVIRONMENT.
int KeyReferenceSent(const SpyHandler& handler)
{
    for (const auto& c : handler.log)
        if (c.ins == 0x22 && c.p1 == 0xC1 && c.data.size() >= 3)
            return c.data.back();
    return -1;
}

// Reads the identity record through the open channel and checks that
// every command went out protected (GET RESPONSE fetches the rest of a
// protected answer and is not itself wrapped).
void ExpectProtectedRead(const ProfileCard& connected)
{
    connected.handler->Clear();
    const auto identity = connected.card->Get<FileIdentity>("", ReadBehaviour::ReadFromCard);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->GetFirstName(), "Ana");
    ASSERT_FALSE(connected.handler->log.empty());
    for (const auto& c : connected.handler->log) {
        if (c.ins != 0xC0) {
            EXPECT_EQ(c.cla & 0x0C, 0x0C) << "unprotected command " << int(c.ins);
        }
    }
}

class ChannelOpening : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override
    {
        Services::Get();
        const auto& family = GetParam();
        image = Vcard::WithAtr(BaseImage(family.generation), EntryOf(family.typeName).atr);
    }

    // The card holds `pair` under the local channel's key reference.
    void HoldLocalKeys(const ChannelKeyPair& pair)
    {
        const auto ref = GetParam().generation >= 2 ? Vcard::kGen2UserChannelKey : Vcard::kGen1UserChannelKey;
        image.SetChannelKeys(ref, {Vcard::Bytes(pair.Enc.begin(), pair.Enc.end()),
                                   Vcard::Bytes(pair.Mac.begin(), pair.Mac.end())});
    }

    CasStandIn& ServiceOf(const Family& family) const
    {
        return family.pelService ? *Services::Get().pel : *Services::Get().main;
    }
    CasStandIn& OtherService(const Family& family) const
    {
        return family.pelService ? *Services::Get().main : *Services::Get().pel;
    }

    Vcard::CardImage image;
};

TEST_P(ChannelOpening, Type4UsesTheFamilysKeysUnderTheUserKeyReference)
{
    const auto& family = GetParam();
    HoldLocalKeys(family.keys(ChannelKeys()));
    const auto connected = ConnectProfile(image);
    const auto mainBefore = Services::Get().main->ConnectionCount();
    const auto pelBefore = Services::Get().pel->ConnectionCount();

    connected.card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    EXPECT_EQ(connected.card->GetSecureChannelType(), SecureChannelType::ProfileKeys);
    EXPECT_TRUE(connected.card->GetSecureChannel());
    EXPECT_EQ(KeyReferenceSent(*connected.handler), family.generation >= 2 ? 1 : 12);
    EXPECT_EQ(Services::Get().main->ConnectionCount(), mainBefore);
    EXPECT_EQ(Services::Get().pel->ConnectionCount(), pelBefore);
    ExpectProtectedRead(connected);
}

TEST_P(ChannelOpening, Type4FailsAgainstAnotherFamilysKeys)
{
    const auto& family = GetParam();
    const ChannelKeys keys;
    // Every family's pair differs from the eID card's but the eID card's own,
    // whose card then holds the health card's.
    HoldLocalKeys(family.generation >= 2 ? ChannelKeyPair{keys.DovEid.Enc, keys.DovEid.Enc}
                  : std::string(family.typeName) == "DovEidCard" ? keys.DovEidHealth
                                                                  : keys.DovEid);
    const auto connected = ConnectProfile(image);
    const auto e = CatchTerminal([&] { connected.card->OpenSecureChannel(SecureChannelType::ProfileKeys); });
    EXPECT_EQ(e.Code(), -8);
    EXPECT_EQ(connected.card->GetSecureChannelType(), SecureChannelType::None);
}

TEST_P(ChannelOpening, Type4TakesTheSerialNumberFromTheCache)
{
    HoldLocalKeys(GetParam().keys(ChannelKeys()));
    const auto connected = ConnectProfile(image);
    connected.card->Get<FileSerialNumber>("");
    connected.handler->Clear();
    connected.card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    for (const auto& c : connected.handler->log) {
        EXPECT_NE(c.ins, 0xA4) << "selected a file";
        EXPECT_NE(c.ins, 0xB0) << "read a file";
    }
}

TEST_P(ChannelOpening, Type5GoesThroughTheFamilysServiceUnderTheAdminKeyReference)
{
    const auto& family = GetParam();
    ServiceOf(family).SetKeys(StandInKeys(family.generation));
    const auto connected = ConnectProfile(image);
    const auto before = ServiceOf(family).ConnectionCount();
    const auto otherBefore = OtherService(family).ConnectionCount();

    connected.card->OpenSecureChannel(SecureChannelType::RemoteService);
    EXPECT_EQ(connected.card->GetSecureChannelType(), SecureChannelType::RemoteService);
    EXPECT_EQ(KeyReferenceSent(*connected.handler), family.generation >= 2 ? 2 : 10);
    // MutualAuthenticate and VerifyMutualAuthenticate, one connection each.
    EXPECT_EQ(ServiceOf(family).ConnectionCount(), before + 2);
    EXPECT_EQ(OtherService(family).ConnectionCount(), otherBefore);
    ExpectProtectedRead(connected);
}

// An opening reads the configuration file once for the whole key pair, so
// that a file rewritten meanwhile cannot pair keys of two of its versions.
// Nothing else holds a parse of the file here: every read parses it anew.
TEST_P(ChannelOpening, AnOpeningReadsTheConfigurationOnceForBothKeys)
{
    const auto& family = GetParam();
    HoldLocalKeys(family.keys(ChannelKeys()));
    ServiceOf(family).SetKeys(StandInKeys(family.generation));
    const struct {
        SecureChannelType type;
        std::size_t reads;
    } openings[] = {
        {SecureChannelType::ProfileKeys, 1},
        // The service computes the cryptograms; only the second generation
        // takes its keys' lengths, which choose the algorithm.
        {SecureChannelType::RemoteService, family.generation >= 2 ? 1u : 0u},
    };
    for (const auto& opening : openings) {
        SCOPED_TRACE(static_cast<int>(opening.type));
        const auto connected = ConnectProfile(image);
        const std::size_t before = SettingsFile::Parses();
        connected.card->OpenSecureChannel(opening.type);
        EXPECT_EQ(connected.card->GetSecureChannelType(), opening.type);
        EXPECT_EQ(SettingsFile::Parses() - before, opening.reads);
    }
}

TEST_P(ChannelOpening, OtherTypesAreRefusedBeforeAnythingIsSent)
{
    const auto& family = GetParam();
    const auto connected = ConnectProfile(image);
    const auto mainBefore = Services::Get().main->ConnectionCount();
    const auto pelBefore = Services::Get().pel->ConnectionCount();
    for (const int type : {1, 2, 3, 6}) {
        SCOPED_TRACE(type);
        connected.handler->Clear();
        const auto e = CatchTerminal(
            [&] { family.openDirectly(connected.handler, Vcard::HexOf(image.atr), SecureChannelType(type)); });
        EXPECT_EQ(e.Code(), -7);
        EXPECT_EQ(e.message, "Secure channel type not supported.");
        EXPECT_TRUE(e.details.empty());
        // Through the card the refusal is reported after the card's one retry.
        const auto through = CatchTerminal([&] { connected.card->OpenSecureChannel(SecureChannelType(type)); });
        EXPECT_EQ(through.Code(), -8);
        EXPECT_NE(std::string(through.what()).find("Secure channel type not supported."), std::string::npos);
        // Only the constructors' own commands (UID, second-generation SELECT).
        for (const auto& c : connected.handler->log)
            EXPECT_TRUE(c.ins == 0xCA || c.ins == 0xA4) << int(c.ins);
    }
    EXPECT_EQ(connected.card->GetSecureChannelType(), SecureChannelType::None);
    EXPECT_EQ(Services::Get().main->ConnectionCount(), mainBefore);
    EXPECT_EQ(Services::Get().pel->ConnectionCount(), pelBefore);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ChannelOpening, ::testing::ValuesIn(Families));

// Every ATR of the registry on its family's complete image as the virtual
// card makes it (the family's own default pair under the local key
// reference, the test pair of the remote service under the other): the
// profile opens its local channel with the keys it holds by default and its
// remote channel through its family's service, and reads through each.
std::vector<Vcard::FamilyAtr> AtrsWithChannels()
{
    std::vector<Vcard::FamilyAtr> rows;
    for (const auto& row : Vcard::RegistryAtrs())
        if (row.family != Vcard::CardFamily::DovEidBase)
            rows.push_back(row);
    return rows;
}

class ChannelOnMatchingImage : public ::testing::TestWithParam<Vcard::FamilyAtr> {
protected:
    void SetUp() override
    {
        Services::Get();
        image = Vcard::WithAtr(CompleteImageOf(GetParam().family), GetParam().atr);
        generation = Vcard::GenerationOf(GetParam().family);
    }

    CasStandIn& Service() const
    {
        return GetParam().family == Vcard::CardFamily::PelCorporate ? *Services::Get().pel : *Services::Get().main;
    }

    Vcard::CardImage image;
    int generation = 1;
};

TEST_P(ChannelOnMatchingImage, OpensBothChannelTypes)
{
    const auto entry = CardRegistry::Instance().Find(GetParam().atr);
    ASSERT_TRUE(entry);

    const auto local = ConnectProfile(image);
    EXPECT_EQ(local.card->GetTypeName(), entry->typeName);
    local.card->OpenSecureChannel(SecureChannelType::ProfileKeys);
    EXPECT_EQ(local.card->GetSecureChannelType(), SecureChannelType::ProfileKeys);
    EXPECT_EQ(KeyReferenceSent(*local.handler), generation >= 2 ? 1 : 12);
    ExpectProtectedRead(local);

    Service().SetKeys(StandInKeys(generation));
    const auto before = Service().ConnectionCount();
    const auto remote = ConnectProfile(image);
    remote.card->OpenSecureChannel(SecureChannelType::RemoteService);
    EXPECT_EQ(remote.card->GetSecureChannelType(), SecureChannelType::RemoteService);
    EXPECT_EQ(KeyReferenceSent(*remote.handler), generation >= 2 ? 2 : 10);
    EXPECT_EQ(Service().ConnectionCount(), before + 2);
    ExpectProtectedRead(remote);
}

INSTANTIATE_TEST_SUITE_P(RegistryAtrs, ChannelOnMatchingImage, ::testing::ValuesIn(AtrsWithChannels()),
                         [](const ::testing::TestParamInfo<Vcard::FamilyAtr>& info) {
                             return std::string(info.param.atr);
                         });

// The plain first-generation card opens no channel of its own: nothing is
// sent, no service is asked, and its commands stay unprotected.
TEST(PlainGen1Card, OpensNoChannel)
{
    Services::Get();
    const auto image = Vcard::WithAtr(BaseImage(1), EntryOf("DovEidBaseCard").atr);
    const auto connected = ConnectProfile(image);
    const auto before = Services::Get().main->ConnectionCount();
    for (const auto type : {SecureChannelType::ProfileKeys, SecureChannelType::RemoteService}) {
        connected.card->OpenSecureChannel(type);
        EXPECT_FALSE(connected.card->GetSecureChannel());
    }
    EXPECT_EQ(connected.handler->ApduCount(), 0u);
    EXPECT_EQ(Services::Get().main->ConnectionCount(), before);
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
