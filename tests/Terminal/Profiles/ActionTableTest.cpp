// The action tables of both generations: identifier and pointer refusals
// before any command, key addressing, the certificate collection and
// version over missing and refused files, the serial number, the picture's
// existence test, the second generation's selection at creation, and the
// personalisation step.
#include "tests/Terminal/Profiles/ProfileTestSupport.h"
#include "tests/Terminal/Support/CatchTerminal.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/AppletStatus.h"
#include "Terminal/Card/AppletVersion.h"
#include "Terminal/Card/CardManager.h"
#include "Terminal/Card/CertificatesVersion.h"
#include "Terminal/Card/DiffieHellman.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Card/PublicKey.h"
#include "Terminal/Card/SecretKey.h"
#include "Terminal/Card/SecurityEnvironment.h"
#include "Terminal/Card/SmartObjectCollection.h"
#include "Terminal/Foundation/LogManager.h"
#include "Terminal/Job/PersoInterfaceH.h"
#include "Terminal/Profiles/DovEidHealthCard.h"
#include "Terminal/Profiles/ProfileActions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <unistd.h>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

using Vcard::CardImage;

// Removes the elementary file `fid` from the folder `folder` (0 for the MF).
void RemoveFile(CardImage& image, std::uint16_t folder, std::uint16_t fid)
{
    auto* parent = &image.mf;
    // Only direct children of the MF are searched, so folder must be one level deep.
    if (folder != 0) {
        const auto found = std::find_if(image.mf.children.begin(), image.mf.children.end(),
                                        [&](const Vcard::CardFile& f) { return f.fid == folder; });
        // A failed ASSERT here returns only from this helper, not from the calling test.
        ASSERT_NE(found, image.mf.children.end());
        parent = &*found;
    }
    const auto before = parent->children.size();
    parent->children.erase(std::remove_if(parent->children.begin(), parent->children.end(),
                                          [&](const Vcard::CardFile& f) { return f.fid == fid; }),
                           parent->children.end());
    // Exactly one file must go; an absent fid or a duplicate fails the check.
    ASSERT_EQ(parent->children.size() + 1, before);
}

// The virtual card with one path whose SELECT the card refuses with `sw`.
class RefusingHandler : public SpyHandler {
public:
    RefusingHandler(std::shared_ptr<Vcard::VirtualCard> card, std::string path, std::uint16_t sw)
        : SpyHandler(std::move(card)), path(ToByteVector(path, Encoding::Hex)), sw(sw)
    {
    }

    ApduResponse Send(const ApduCommand& command) override
    {
        // Only a SELECT (INS A4) whose data equals the path exactly is refused; it is still logged
        // so that command counts see it, and it never reaches the virtual card.
        if (command.ins == 0xA4 && command.data == path) {
            log.push_back({command.cla, command.ins, command.p1, command.p2, command.data.size(), command.data});
            return ApduResponse{sw, {}};
        }
        return SpyHandler::Send(command);
    }

private:
    bytes path;
    std::uint16_t sw;
};

std::shared_ptr<Card> CardOver(const std::shared_ptr<SpyHandler>& handler, const CardImage& image)
{
    // The log is cleared after the registry builds the card, so later checks see only the test's
    // own commands.
    RegisterCardProfiles();
    auto card = CardRegistry::Instance().Get("Virtual Reader 0", Vcard::HexOf(image.atr), handler, true);
    handler->Clear();
    return card;
}

// Parameterized by card generation, 1 or 2; SetUp puts the matching ATR on the base image.
class ActionTable : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        image = Vcard::WithAtr(BaseImage(GetParam()), GetParam() == 2 ? EntryOf("DovEidGen2Card").atr
                                                                      : EntryOf("DovEidCard").atr);
    }

    // Builds a new card over the image as it is now, so edits to image take effect only at the
    // next Connect.
    ProfileCard Connect() { return ConnectProfile(image); }

    CardImage image;
};

struct Refusal {
    const char* what;
    // request performs the call expected to be refused, and message is the expected exception
    // text.
    std::function<void(Card&)> request;
    const char* message;
};

template <typename T>
Refusal GetWith(const char* what, const char* id, const char* message)
{
    return {what, [id](Card& card) { card.Execute<Action::Get, T>(id); }, message};
}

template <Action A, typename T>
Refusal Null(const char* what, const char* message)
{
    return {what, [](Card& card) { card.Execute<A, T>(nullptr); }, message};
}

// The record is created under a path that is not its own; elsewhere in this file the picture file
// is CD00CD02 and the serial number D003, and each such path must be refused.
template <typename Record>
Refusal CreateNamed(const char* what, const char* path)
{
    return {what,
            [path](Card& card) {
                card.Execute<Action::Create, Record>(
                    std::make_shared<Record>(card, path, FileType::TransparentEF, 0, bytes{}, 260));
            },
            "Invalid identifier."};
}

const char* const MustBeEmpty = "Identifier has to be empty.";
const char* const MustNotBeEmpty = "Empty identifier is not allowed.";

// Records at fixed locations refuse any identifier, addressable objects refuse an empty one, and
// Create or Update refuse a null pointer. The secret key reports its refusal as a SymmetricKey
// pointer.
std::vector<Refusal> Refusals()
{
    using Collection = SmartObjectCollection<FileCertificate>;
    return {
        GetWith<CardManager>("Get CardManager 01", "01", MustBeEmpty),
        GetWith<AppletVersion>("Get AppletVersion 01", "01", MustBeEmpty),
        GetWith<AppletStatus>("Get AppletStatus 01", "01", MustBeEmpty),
        GetWith<FileIdentity>("Get FileIdentity 01", "01", MustBeEmpty),
        GetWith<FilePicture>("Get FilePicture 01", "01", MustBeEmpty),
        GetWith<FileSerialNumber>("Get FileSerialNumber 01", "01", MustBeEmpty),
        GetWith<FileCardInfo>("Get FileCardInfo 01", "01", MustBeEmpty),
        GetWith<Collection>("Get certificate collection 01", "01", MustBeEmpty),
        GetWith<CertificatesVersion>("Get CertificatesVersion 01", "01", MustBeEmpty),
        {"Unknown FilePicture 01", [](Card& card) { card.Execute<Action::Unknown, FilePicture>("01"); }, MustBeEmpty},
        GetWith<File>("Get File empty", "", MustNotBeEmpty),
        GetWith<Pin>("Get Pin empty", "", MustNotBeEmpty),
        GetWith<PublicKey>("Get PublicKey empty", "", MustNotBeEmpty),
        GetWith<PrivateKey>("Get PrivateKey empty", "", MustNotBeEmpty),
        GetWith<DiffieHellman>("Get DiffieHellman empty", "", MustNotBeEmpty),
        GetWith<SecurityEnvironment>("Get SecurityEnvironment empty", "", MustNotBeEmpty),
        GetWith<SecretKey>("Get SecretKey empty", "", MustNotBeEmpty),
        GetWith<FileCertificate>("Get FileCertificate empty", "", MustNotBeEmpty),
        {"Delete File empty", [](Card& card) { card.Execute<Action::Delete, File>(""); }, MustNotBeEmpty},
        // An empty path would select and delete the current folder.
        {"Delete FileIdentity empty", [](Card& card) { card.Execute<Action::Delete, FileIdentity>(""); },
         MustNotBeEmpty},
        {"Delete FileCertificate empty", [](Card& card) { card.Execute<Action::Delete, FileCertificate>(""); },
         MustNotBeEmpty},
        Null<Action::Create, File>("Create File null", "Invalid File pointer."),
        Null<Action::Update, File>("Update File null", "Invalid File pointer."),
        Null<Action::Create, Pin>("Create Pin null", "Invalid Pin pointer."),
        Null<Action::Update, Pin>("Update Pin null", "Invalid Pin pointer."),
        Null<Action::Create, PublicKey>("Create PublicKey null", "Invalid PublicKey pointer."),
        Null<Action::Update, PublicKey>("Update PublicKey null", "Invalid PublicKey pointer."),
        Null<Action::Create, PrivateKey>("Create PrivateKey null", "Invalid PrivateKey pointer."),
        Null<Action::Update, PrivateKey>("Update PrivateKey null", "Invalid PrivateKey pointer."),
        Null<Action::Create, DiffieHellman>("Create DiffieHellman null", "Invalid DiffieHellman pointer."),
        Null<Action::Update, DiffieHellman>("Update DiffieHellman null", "Invalid DiffieHellman pointer."),
        Null<Action::Create, SecurityEnvironment>("Create SecurityEnvironment null",
                                                  "Invalid SecurityEnvironment pointer."),
        Null<Action::Update, SecurityEnvironment>("Update SecurityEnvironment null",
                                                  "Invalid SecurityEnvironment pointer."),
        Null<Action::Create, SecretKey>("Create SecretKey null", "Invalid SymmetricKey pointer."),
        Null<Action::Update, SecretKey>("Update SecretKey null", "Invalid SymmetricKey pointer."),
        Null<Action::Update, FileIdentity>("Update FileIdentity null", "Invalid File pointer."),
        Null<Action::Create, FileCertificate>("Create FileCertificate null", "Invalid File pointer."),
        CreateNamed<FileIdentity>("Create FileIdentity named CD00CD02", "CD00CD02"),
        CreateNamed<FilePicture>("Create FilePicture named CD00CD01", "CD00CD01"),
        CreateNamed<FileSerialNumber>("Create FileSerialNumber named D004", "D004"),
        CreateNamed<FileCardInfo>("Create FileCardInfo named CD00CD01", "CD00CD01"),
    };
}

TEST_P(ActionTable, RefusalsComeBeforeAnyCommand)
{
    const auto connected = Connect();
    for (const auto& refusal : Refusals()) {
        SCOPED_TRACE(refusal.what);
        // The log is cleared on each pass so the zero-command check covers only this refusal.
        connected.handler->Clear();
        const auto e = CatchTerminal([&] { refusal.request(*connected.card); });
        // Every refusal carries code -4 and no details, and the zero APDU count shows it happens
        // before the card is spoken to.
        EXPECT_EQ(e.Code(), -4);
        EXPECT_EQ(e.message, refusal.message);
        EXPECT_TRUE(e.details.empty());
        EXPECT_EQ(connected.handler->ApduCount(), 0u);
    }
}

TEST_P(ActionTable, KeysAreAddressedWithTheGenerationsTags)
{
    const bool gen2 = GetParam() == 2;
    const auto connected = Connect();
    // Returns the hex data of the first INS CB command, or an empty string when none was sent, so
    // the find below fails and the log is printed.
    const auto firstHeaderList = [&] {
        const auto& log = connected.handler->log;
        const auto found = std::find_if(log.begin(), log.end(), [](const SentCommand& c) { return c.ins == 0xCB; });
        return found == log.end() ? std::string() : ToString(found->data, Encoding::Hex);
    };
    connected.card->Execute<Action::Get, PrivateKey>("01");
    // Key tags differ by generation for private and public keys, while the PIN tag below is the
    // same in both.
    EXPECT_NE(firstHeaderList().find(gen2 ? "BF9201" : "BF9001"), std::string::npos) << firstHeaderList();
    connected.handler->Clear();
    connected.card->Execute<Action::Get, PublicKey>("01");
    EXPECT_NE(firstHeaderList().find(gen2 ? "BFA201" : "BFA001"), std::string::npos) << firstHeaderList();
    connected.handler->Clear();
    const auto pin = connected.card->Execute<Action::Get, Pin>("01");
    EXPECT_EQ(pin->GetName(), "01");
    EXPECT_NE(firstHeaderList().find("BF8101"), std::string::npos) << firstHeaderList();
}

TEST_P(ActionTable, CertificatesSkipMissingFilesInPathOrder)
{
    // The second generation also has C000C003, which is removed so that both generations keep only
    // C000C001 from the original certificate files.
    RemoveFile(image, 0xC000, 0xC002);
    if (GetParam() == 2)
        RemoveFile(image, 0xC000, 0xC003);
    // The first generation keeps C000C001 only; add C000C004 so that the
    // collection holds two files with a gap between them.
    auto moved = *image.FindFile("C000C001");
    moved.fid = 0xC004;
    auto& added = image.AddFile("C000", moved);
    // The certificates are made at test time, and one set in 256 hashes to
    // the version of no certificates (0), which this case must tell apart: the
    // last byte of the added file's hashed tail is stepped until it does not.
    const std::size_t hashedEnd = added.body[1] == 0x82 ? (std::size_t{added.body[2]} << 8 | added.body[3])
                                                        : added.body[1];
    while (ExpectedCertificatesVersion(image) == 0)
        ++added.body[hashedEnd - 1];
    const auto connected = Connect();

    const auto collection = connected.card->Get<SmartObjectCollection<FileCertificate>>("");
    ASSERT_EQ(collection->GetItems().size(), 2u);
    // The items are in path order, C001 before C004, and the gap left by the removed files is
    // skipped.
    EXPECT_EQ(collection->GetItems()[0]->GetName(), "C000C001");
    EXPECT_EQ(collection->GetItems()[1]->GetName(), "C000C004");
    EXPECT_EQ(connected.card->Get<CertificatesVersion>("")->GetValue(), ExpectedCertificatesVersion(image));
    EXPECT_NE(ExpectedCertificatesVersion(image), 0);
}

TEST_P(ActionTable, NoCertificateFilesGiveAnEmptyCollectionAndVersionZero)
{
    for (const char* path : ProfileActions::CertificatePaths)
        if (image.FindFile(path) != nullptr)
            RemoveFile(image, 0xC000, static_cast<std::uint16_t>(std::stoi(std::string(path).substr(4), nullptr, 16)));
    const auto connected = Connect();
    EXPECT_TRUE(connected.card->Get<SmartObjectCollection<FileCertificate>>("")->GetItems().empty());
    EXPECT_EQ(connected.card->Get<CertificatesVersion>("")->GetValue(), 0);
}

TEST_P(ActionTable, OnlyNotFoundAndNotAllowedAreTakenForAbsentFiles)
{
    struct Case {
        std::uint16_t sw;
        bool skipped;
    };
    // Per the test's name, 6A82 and 6986 are the status words taken to mean an absent file; the
    // others must surface as errors.
    for (const Case c : {Case{0x6A82, true}, Case{0x6986, true}, Case{0x6982, false}, Case{0x6A80, false}}) {
        SCOPED_TRACE(c.sw);
        // Each case builds a fresh card, so a refusal affects only that case.
        const auto handler =
            std::make_shared<RefusingHandler>(std::make_shared<Vcard::VirtualCard>(image), "C000C002", c.sw);
        const auto card = CardOver(handler, image);
        if (c.skipped) {
            const auto collection = card->Get<SmartObjectCollection<FileCertificate>>("");
            ASSERT_FALSE(collection->GetItems().empty());
            for (const auto& item : collection->GetItems())
                EXPECT_NE(item->GetName(), "C000C002");
            EXPECT_NO_THROW(card->Get<CertificatesVersion>(""));
        } else {
            const auto collection = CatchTerminal([&] { card->Get<SmartObjectCollection<FileCertificate>>(""); });
            // A refusal not taken as absence is raised with code -5 and the card's status word,
            // for both the collection and the version.
            EXPECT_EQ(collection.Code(), -5);
            EXPECT_EQ(collection.StatusWord(), c.sw);
            const auto version = CatchTerminal([&] { card->Get<CertificatesVersion>(""); });
            EXPECT_EQ(version.StatusWord(), c.sw);
        }
    }
}

TEST_P(ActionTable, PictureExistenceFollowsTheCard)
{
    auto connected = Connect();
    // The extra parentheses stop the macro from splitting its argument at the comma in the
    // template list; Action::Unknown on the picture reports whether its file exists.
    EXPECT_TRUE((connected.card->Execute<Action::Unknown, FilePicture>("")));
    RemoveFile(image, 0xCD00, 0xCD02);
    // The card is rebuilt so that it sees the image without CD00CD02.
    connected = Connect();
    EXPECT_FALSE((connected.card->Execute<Action::Unknown, FilePicture>("")));
}

TEST_P(ActionTable, SerialNumberWithoutItsFileIsEmpty)
{
    RemoveFile(image, 0, 0xD003);
    // Without D003 the second generation selects the signature application.
    image.applications.push_back(Vcard::BytesOfHex("A000000167455349474E"));
    const auto connected = Connect();
    EXPECT_EQ(connected.card->SerialNumber(), "");
}

TEST_P(ActionTable, SerialNumberComesFromTheCachedFile)
{
    const auto connected = Connect();
    // The Get caches D003, and the log is then cleared so that only SerialNumber's own commands
    // are checked.
    connected.card->Get<File>("D003");
    connected.handler->Clear();
    EXPECT_EQ(connected.card->SerialNumber(), ToString(bytes(image.FindFile("D003")->body.begin(),
                                                             image.FindFile("D003")->body.end()),
                                                       Encoding::Hex));
    // Only the transaction's own commands, none to the card's files.
    for (const auto& command : connected.handler->log)
        EXPECT_NE(command.ins, 0xB0);
}

INSTANTIATE_TEST_SUITE_P(Generations, ActionTable, ::testing::Values(1, 2));

TEST(CertificatesHash, KnownValues)
{
    // An empty input hashes to 0, the version that a card with no certificate files reports.
    EXPECT_EQ(ProfileActions::CertificatesHash(""), 0);
    EXPECT_EQ(ProfileActions::CertificatesHash("00"), 0x36);
    // 'A' is 41: the entry at 41 is FB.
    EXPECT_EQ(ProfileActions::CertificatesHash("A"), 0xFB);
}

// The second generation at creation: D003 when the card has it, else the
// signature application; a card with neither cannot be made.
TEST(Gen2Creation, SelectsTheSerialNumberFileOrElseTheSignatureApplication)
{
    RegisterCardProfiles();
    const auto atr = EntryOf("KestronaGen2Card").atr;
    auto image = Vcard::WithAtr(BaseImage(2), atr);
    // Renders each SELECT as P1, P2 and data in hex, so the expected lists read in the order sent.
    const auto selects = [](const SpyHandler& handler) {
        std::vector<std::string> out;
        for (const auto& c : handler.log)
            if (c.ins == 0xA4)
                out.push_back(Vcard::HexOf({c.p1, c.p2}) + ToString(c.data, Encoding::Hex));
        return out;
    };

    auto handler = std::make_shared<SpyHandler>(std::make_shared<Vcard::VirtualCard>(image));
    CardRegistry::Instance().Get("Virtual Reader 0", atr, handler, true);
    // With D003 present, creation selects the MF and then D003.
    EXPECT_EQ(selects(*handler), (std::vector<std::string>{"000C3F00", "090CD003"}));

    RemoveFile(image, 0, 0xD003);
    image.applications = {Vcard::BytesOfHex("A000000167455349474E")};
    handler = std::make_shared<SpyHandler>(std::make_shared<Vcard::VirtualCard>(image));
    CardRegistry::Instance().Get("Virtual Reader 0", atr, handler, true);
    // When the D003 select fails, creation then selects the application by its identifier.
    EXPECT_EQ(selects(*handler),
              (std::vector<std::string>{"000C3F00", "090CD003", "040CA000000167455349474E"}));

    // The image still lacks D003, and with no application either, creation fails with code -5.
    image.applications.clear();
    handler = std::make_shared<SpyHandler>(std::make_shared<Vcard::VirtualCard>(image));
    const auto e = CatchTerminal([&] { CardRegistry::Instance().Get("Virtual Reader 0", atr, handler, true); });
    EXPECT_EQ(e.Code(), -5);
}

// The first generation selects nothing when it is made.
TEST(Gen1Creation, SendsNothingButTheCardsOwn)
{
    RegisterCardProfiles();
    const auto image = Vcard::WithAtr(BaseImage(1), EntryOf("SorCorporateCard").atr);
    const auto handler = std::make_shared<SpyHandler>(std::make_shared<Vcard::VirtualCard>(image));
    // The log is not cleared here, so every command sent during creation is checked.
    CardRegistry::Instance().Get("Virtual Reader 0", Vcard::HexOf(image.atr), handler, true);
    for (const auto& c : handler->log)
        EXPECT_NE(c.ins, 0xA4);
}

// Personalisation: one command, 80 80 00 00 with 03, whatever the job; the
// health card writes one log line, the other families two.
class Personalisation : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place with a unique name, which gives each test its own
        // log directory.
        char pattern[] = "/tmp/kestrona-profiles-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        logPath = directory + "/Terminal.log";
        configPath = directory + "/test.cfg";
        // The Terminal backend is routed to logPath, and everything else to Other.log at INFO
        // level.
        std::ofstream(configPath) << "[Log]\nIsEnabled = true\nLogLevel = INFO\n[LogBackends]\nDEFAULT = "
                                  << directory << "/Other.log\nTerminal = " << logPath << "\n";
        LogManager::Instance().UseConfiguration(configPath);
    }

    void TearDown() override
    {
        // The logger is switched away from these files before they are removed.
        LogManager::Instance().UseConfiguration("");
        for (const char* name : {"/Terminal.log", "/Other.log", "/test.cfg"})
            std::remove((directory + name).c_str());
        // rmdir succeeds only if the three removed files were the only ones in the directory.
        rmdir(directory.c_str());
    }

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(logPath);
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("Terminal : ");
            if (at != std::string::npos)
                lines.push_back(line.substr(at + 11));
        }
        return lines;
    }

    std::string directory, logPath, configPath;
};

TEST_P(Personalisation, SetsTheAppletStatusToPersonalisedWithOneCommand)
{
    const std::string typeName = GetParam();
    auto image = Vcard::WithAtr(BaseImage(1), EntryOf(typeName).atr);
    // The applet starts at status 2, and personalisation must move it to 3.
    image.appletStatus = 2;
    const auto connected = ConnectProfile(image);
    // A default job record is used, since the command is the same whatever the job.
    const Job_Card_ContactChipData job;
    connected.card->Personalize(job, bytes{0x01});

    // Exactly one APDU may be sent, which assumes ConnectProfile leaves the log empty.
    ASSERT_EQ(connected.handler->log.size(), 1u);
    const auto& sent = connected.handler->log.front();
    EXPECT_EQ(Vcard::HexOf({sent.cla, sent.ins, sent.p1, sent.p2}), "80800000");
    EXPECT_EQ(sent.data, (bytes{0x03}));
    EXPECT_EQ(GetAppletStatus(*connected.card), 3);

    const auto lines = Lines();
    if (typeName == "DovEidHealthCard")
        EXPECT_EQ(lines, (std::vector<std::string>{"Personalize..."}));
    else
        EXPECT_EQ(lines, (std::vector<std::string>{"Personalize...", "Set applet status to PERSONALIZED."}));
}

// The five first-generation families; only DovEidHealthCard expects a single log line.
INSTANTIATE_TEST_SUITE_P(Gen1Families, Personalisation,
                         ::testing::Values("DovEidCard", "PelCorporateCard", "DovEidHealthCard", "SorCorporateCard",
                                           "TavCorporateCard"));

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
