// Secure channels opened by a profile on the virtual card in process, both
// generations: with the profile's own keys (type 4) and through the stand-in
// of the remote card-authentication service over HTTP and HTTPS (type 5).
// The whole card is read protected; long commands are chained in 231-byte
// pieces; protected answers longer than a short APDU come through GET
// RESPONSE; hostile answers and the card's own refusals close the channel;
// resets and removals during an opening are reported as what they are.
#include "tests/Cas/CasFixture.h"
#include "tests/Terminal/Integration/VirtualCardFixture.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/File.h"
#include "Terminal/Card/FileSerialNumber.h"
#include "Terminal/Foundation/ChannelKeys.h"
#include "tests/Terminal/Support/ScriptedHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

using Cas::Testing::TlsFiles;
using StandIns::CasStandIn;

// Generation 2 and above use the second image. The virtual card and the expected bodies both come
// from here, so the expected data always matches what the card serves.
const Vcard::CardImage& ImageOf(int generation)
{
    return generation >= 2 ? VcardGen2::Image() : VcardGen1::Image();
}

// Gives the expected content straight from the image without going through the terminal. An
// unknown path throws invalid_argument, so a mistyped path fails the test instead of comparing
// against empty data.
bytes BodyOf(int generation, const std::string& path)
{
    const auto* file = ImageOf(generation).FindFile(path);
    if (file == nullptr)
        throw std::invalid_argument("no file " + path);
    return bytes(file->body.begin(), file->body.end());
}

// Recognised by class 0 and INS C0. The protected-traffic check counts these apart because they
// are sent plain.
bool IsGetResponse(const SentCommand& c)
{
    return c.cla == 0x00 && c.ins == 0xC0;
}

// One card of a generation behind the spy, a profile on it and, for type 5,
// the stand-in holding the card's remote key and a configuration naming it.
class ChannelCard {
public:
    // Members are initialised in declaration order: the spy wraps a VirtualCard built from the
    // image, and the profile is built on that spy. standIn stays null for local keys.
    ChannelCard(int generation, SecureChannelType type, bool tls = false)
        : generation(generation), type(type),
          handler(std::make_shared<SpyHandler>(std::make_shared<Vcard::VirtualCard>(ImageOf(generation)))),
          card(std::make_shared<TestProfile>(handler, generation))
    {
        // The service object must exist before Configuration runs, because Configuration reads its
        // port. Without TLS it gets an empty server file.
        if (type == SecureChannelType::RemoteService) {
            standIn = std::make_unique<CasStandIn>(StandIns::FixtureRemoteKeys(generation),
                                                   tls ? TlsFiles::Get().serverFile : std::string());
            card->UseRemoteService(Configuration(tls, TlsFiles::Get().caFile));
        }
        // The serial number is read (and cached) first, so an opening is its own commands.
        card->Get<FileSerialNumber>("");
        // Clearing the log after the serial read means every test's log starts at the first
        // opening command.
        handler->Clear();
    }

    // A configuration file naming the stand-in, as the profiles read it.
    std::string Configuration(bool tls, const std::string& caFile) const
    {
        // The file is named after the port, so two cards with different ports never share a file.
        // The caFile argument lets a test point the card at a different CA.
        return TlsFiles::Get().directory.Write(
            "cas-" + std::to_string(standIn->Port()) + ".cfg",
            "[CasService]\nHostName = localhost\nPort = " + std::to_string(standIn->Port()) + "\nUseSsl = "
                + (tls ? "true" : "false") + "\nSslCaCertificate = " + caFile + "\n");
    }

    // Exceptions from the opening propagate unchanged, and tests capture them with CatchTerminal.
    void Open() { card->OpenSecureChannel(type); }
    // The chip is used to spoil answers and to read how many commands it accepted as protected.
    Vcard::VirtualCard& Chip() { return handler->Card(); }

    const int generation;
    const SecureChannelType type;
    std::shared_ptr<SpyHandler> handler;
    std::shared_ptr<TestProfile> card;
    std::unique_ptr<CasStandIn> standIn;
};

// One parameter combination. tls matters only for the remote type, and RoadName ignores it for
// local keys.
struct Road {
    int generation;
    SecureChannelType type;
    bool tls;
};

// Gives names such as Gen1LocalKeys or Gen2RemoteHttps, which are distinct for the six values
// below.
std::string RoadName(const ::testing::TestParamInfo<Road>& info)
{
    const Road& r = info.param;
    std::string name = "Gen" + std::to_string(r.generation);
    if (r.type == SecureChannelType::ProfileKeys)
        return name + "LocalKeys";
    return name + (r.tls ? "RemoteHttps" : "RemoteHttp");
}

class ChannelOnVirtualCard : public ::testing::TestWithParam<Road> {};

// Each generation is run with local keys, with the remote service over HTTP, and with the remote
// service over HTTPS.
INSTANTIATE_TEST_SUITE_P(
    Roads, ChannelOnVirtualCard,
    ::testing::Values(Road{1, SecureChannelType::ProfileKeys, false}, Road{1, SecureChannelType::RemoteService, false},
                      Road{1, SecureChannelType::RemoteService, true}, Road{2, SecureChannelType::ProfileKeys, false},
                      Road{2, SecureChannelType::RemoteService, false}, Road{2, SecureChannelType::RemoteService, true}),
    RoadName);

TEST_P(ChannelOnVirtualCard, OpensInThreeCommandsAndReadsTheWholeCardProtected)
{
    const Road road = GetParam();
    ChannelCard c(road.generation, road.type, road.tls);
    c.Open();
    ASSERT_TRUE(c.card->GetSecureChannel());
    EXPECT_EQ(road.type, c.card->GetSecureChannelType());
    EXPECT_EQ(1, c.card->OpeningCount()) << "opened at the first try";

    // MSE SET, GET CHALLENGE, MUTUAL AUTHENTICATE: the least an opening takes.
    ASSERT_EQ(3u, c.handler->log.size());
    EXPECT_EQ(0x22, c.handler->log[0].ins);
    // The key reference is the last data byte of MSE SET. It is 12 or 1 for local keys and 10 or 2
    // for remote keys, depending on the generation, as OnOpenSecureChannel passes them.
    EXPECT_EQ(road.type == SecureChannelType::ProfileKeys ? (road.generation == 1 ? 0x0C : 0x01)
                                                          : (road.generation == 1 ? 0x0A : 0x02),
              c.handler->log[0].data.back())
        << "key reference";
    EXPECT_EQ(0x84, c.handler->log[1].ins);
    EXPECT_EQ(0x82, c.handler->log[2].ins);
    if (c.standIn) {
        // The remote path makes two connections to the service, and the local path makes none.
        EXPECT_EQ(2u, c.standIn->ConnectionCount()) << "one exchange with the service for each token";
    }

    c.handler->Clear();
    // Counting from the chip's current total isolates the commands of the reads below.
    const auto protectedBefore = c.Chip().ProtectedCommandCount();
    for (const auto& path : ElementaryFiles(ImageOf(road.generation))) {
        SCOPED_TRACE(path);
        // ReadFromCard makes each file read send commands, so the loop covers every elementary
        // file of the image.
        const auto file = c.card->Get<File>(path, ReadBehaviour::ReadFromCard);
        ASSERT_TRUE(file);
        EXPECT_EQ(HexText(BodyOf(road.generation, path)), HexText(file->GetData()));
    }
    // Every command went protected; only GET RESPONSE, which collects a long
    // protected answer, went plain.
    std::uint64_t wrapped = 0, collected = 0;
    for (const auto& sent : c.handler->log) {
        if (IsGetResponse(sent)) {
            ++collected;
            continue;
        }
        ++wrapped;
        // Protected commands carry both 0x0C class bits. Masking ignores the other class bits,
        // such as the chaining bit.
        EXPECT_EQ(0x0C, sent.cla & 0x0C) << "INS " << int(sent.ins);
    }
    // The commands the terminal wrapped must equal the commands the chip accepted as protected, so
    // no plain command hides among them.
    EXPECT_EQ(wrapped, c.Chip().ProtectedCommandCount() - protectedBefore);
    if (road.generation == 2) {
        EXPECT_GT(collected, 0u) << "231-byte reads answer 258 protected bytes";
    }
    EXPECT_EQ(road.type, c.card->GetSecureChannelType()) << "the channel is still open";
}

TEST(ChannelOnVirtualCard, LongCommandsGoChainedIn231BytePiecesEachProtected)
{
    for (const int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        ChannelCard c(generation, SecureChannelType::ProfileKeys);
        c.Open();
        // The largest file of the card takes the 470 bytes: pieces of 231, 231 and 8.
        std::string path;
        // Picks the largest elementary file, keeping the first one found when sizes are equal.
        for (const auto& candidate : ElementaryFiles(ImageOf(generation)))
            if (path.empty() || BodyOf(generation, candidate).size() > BodyOf(generation, path).size())
                path = candidate;
        ASSERT_GE(BodyOf(generation, path).size(), 470u);
        bytes content(470);
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<std::uint8_t>(i * 13 + generation);
        SelectPath(*c.card, path, 0x0C, true);
        // The select is cleared from the log, so only the UPDATE BINARY pieces remain.
        c.handler->Clear();
        EXPECT_EQ(0x9000, c.card->Send(MakeApdu(0x00, 0xD6, 0x00, 0x00, content)).sw);

        ASSERT_EQ(3u, c.handler->log.size());
        // All three pieces carry the protection bits, and the first two also carry 0x10, which
        // marks every piece but the last.
        const std::uint8_t classes[] = {0x1C, 0x1C, 0x0C};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(classes[i], c.handler->log[i].cla) << "piece " << i;
            EXPECT_EQ(0xD6, c.handler->log[i].ins);
        }
        const auto file = c.card->Get<File>(path, ReadBehaviour::ReadFromCard);
        ASSERT_GE(file->GetData().size(), content.size());
        // Only the first 470 bytes are compared, because the rest of the file keeps what it held
        // before.
        EXPECT_EQ(HexText(content), HexText(bytes(file->GetData().begin(), file->GetData().begin() + 470)));
        EXPECT_EQ(SecureChannelType::ProfileKeys, c.card->GetSecureChannelType());
    }
}

TEST(ChannelOnVirtualCard, Gen2AnswersOf224To231BytesComeThroughGetResponse)
{
    ChannelCard c(2, SecureChannelType::ProfileKeys);
    c.Open();
    const bytes body = BodyOf(2, "C000C001");
    ASSERT_GE(body.size(), 231u);
    SelectPath(*c.card, "C000C001", 0x0C, true);
    // Covers the eight lengths 224 to 231. For each one the protected answer is 258 bytes, too
    // long for one short APDU.
    for (std::size_t length = 224; length <= 231; ++length) {
        SCOPED_TRACE(length);
        c.handler->Clear();
        const ApduResponse answer =
            c.card->Send(MakeApdu(0x00, 0xB0, 0x00, 0x00, {}, static_cast<std::uint8_t>(length)));
        EXPECT_EQ(0x9000, answer.sw);
        // Hex text has two characters per byte, so the first 2 × length characters are the
        // expected prefix.
        EXPECT_EQ(HexText(body).substr(0, 2 * length), HexText(answer.data));
        // 258 protected bytes: 256 at once, the last two through one plain GET RESPONSE.
        ASSERT_EQ(2u, c.handler->log.size());
        EXPECT_EQ(0x0C, c.handler->log[0].cla);
        EXPECT_TRUE(IsGetResponse(c.handler->log[1]));
    }
}

TEST(ChannelOnVirtualCard, HostileAnswersEndWithAClearErrorAndTheChannelClosed)
{
    using Fault = Vcard::VirtualCard::AnswerFault;
    struct Case {
        const char* name;
        Fault fault;
        const char* gen1;
        const char* gen2;
    };
    // Each case gives the expected reason for generation 1 and for generation 2. An empty reason,
    // as in the truncated case, checks only the error code and the prefix.
    const Case cases[] = {
        {"wrong MAC", Fault::WrongMac, "MAC comparison failed.", "Unwrap error. Wrong MAC in the APDU response."},
        {"no MAC object", Fault::MissingMac, "Response doesn't contains MAC.", "Unwrap error. D08E is mandatory."},
        {"truncated", Fault::Truncated, "", ""},
        {"wrong padding", Fault::WrongPadding, "Invalid response padding in unwrap.",
         "Unwrap error. Invalid padding in the APDU response."},
        {"forged plain 9000", Fault::PlainSuccess, "Response data is empty!", "Unwrap error. D08E is mandatory."},
    };
    const std::string prefix = "Secure channel unwrap response failed. ";
    for (const int generation : {1, 2}) {
        for (const auto& test : cases) {
            SCOPED_TRACE(std::to_string(generation) + ": " + test.name);
            ChannelCard c(generation, SecureChannelType::ProfileKeys);
            c.Open();
            // Only the next answer is spoiled, so the plain read after the failure comes back
            // whole.
            c.Chip().SpoilNextAnswer(test.fault);
            const TerminalException e =
                CatchTerminal([&] { c.card->Get<File>("CD00CD01", ReadBehaviour::ReadFromCard); });
            // Every spoiled answer must surface as SecureChannelCorrupt with the common prefix,
            // and must drop the channel.
            EXPECT_EQ(ErrorCode::SecureChannelCorrupt, e.code) << e.what();
            EXPECT_EQ(prefix, e.message.substr(0, prefix.size()));
            const std::string reason = generation == 1 ? test.gen1 : test.gen2;
            if (!reason.empty()) {
                EXPECT_NE(std::string::npos, e.message.find(reason)) << e.message;
            }
            EXPECT_FALSE(c.card->GetSecureChannel());
            EXPECT_EQ(SecureChannelType::None, c.card->GetSecureChannelType());

            // The card goes on plain, and a new channel opens.
            const auto file = c.card->Get<File>("CD00CD01", ReadBehaviour::ReadFromCard);
            EXPECT_EQ(HexText(BodyOf(generation, "CD00CD01")), HexText(file->GetData()));
            // A second opening on the same card must still succeed after the forced close.
            c.Open();
            EXPECT_EQ(HexText(BodyOf(generation, "CD00CD01")),
                      HexText(c.card->Get<File>("CD00CD01", ReadBehaviour::ReadFromCard)->GetData()));
        }
    }
}

TEST(ChannelOnVirtualCard, ACommandSpoiledOnTheWayIsRefusedPlainAndTheChannelCloses)
{
    for (const int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        ChannelCard c(generation, SecureChannelType::ProfileKeys);
        c.Open();
        // One bit of the command's MAC: the card answers a plain 6988 and ends its session.
        c.handler->onTheWay = [generation](ApduCommand& command) {
            if ((command.cla & 0x0C) == 0x0C)
                command.data[command.data.size() - (generation == 2 ? 2 : 1)] ^= 0x01;
        };
        const TerminalException e =
            CatchTerminal([&] { c.card->Get<File>("CD00CD01", ReadBehaviour::ReadFromCard); });
        // Removes the hook before the checks so that later commands go through untouched.
        c.handler->onTheWay = nullptr;
        EXPECT_EQ(ErrorCode::InvalidResponse, e.code) << e.what();
        // The card's plain refusal is reported with InvalidResponse carrying that status word, and
        // the channel closes.
        EXPECT_EQ(0x6988, e.StatusWord());
        EXPECT_EQ("6988", e.message);
        EXPECT_FALSE(c.card->GetSecureChannel());
        EXPECT_EQ(SecureChannelType::None, c.card->GetSecureChannelType());
        EXPECT_EQ(HexText(BodyOf(generation, "CD00CD01")),
                  HexText(c.card->Get<File>("CD00CD01", ReadBehaviour::ReadFromCard)->GetData()));
    }
}

TEST(ChannelOnVirtualCard, RemovalOrResetDuringMutualAuthenticationIsReportedAsSuch)
{
    for (const int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        {
            // Pulled out: the opening ends at once with -13, not as a channel failure.
            ChannelCard c(generation, SecureChannelType::ProfileKeys);
            auto* spy = c.handler.get();
            c.handler->onTheWay = [spy](ApduCommand& command) {
                // Removal fires as the MUTUAL AUTHENTICATE command passes the hook.
                if (command.ins == 0x82)
                    spy->Remove();
            };
            const TerminalException e = CatchTerminal([&] { c.Open(); });
            EXPECT_EQ(ErrorCode::CardRemoved, e.code) << e.what();
            // Exactly one opening shows that the base does not retry after a removal.
            EXPECT_EQ(1, c.card->OpeningCount());
            EXPECT_FALSE(c.card->GetSecureChannel());
        }
        {
            // Reset by another program: the card forgot its challenge; the
            // opening runs again and the channel works.
            ChannelCard c(generation, SecureChannelType::ProfileKeys);
            auto* spy = c.handler.get();
            bool once = true;
            // once is captured by reference, so only the first MUTUAL AUTHENTICATE triggers the
            // reset and the retry passes untouched.
            c.handler->onTheWay = [spy, &once](ApduCommand& command) {
                if (command.ins == 0x82 && once) {
                    once = false;
                    spy->ResetByOther();
                }
            };
            c.Open();
            c.handler->onTheWay = nullptr;
            // Two openings: the first is interrupted by the reset, and the second succeeds.
            EXPECT_EQ(2, c.card->OpeningCount());
            EXPECT_EQ(SecureChannelType::ProfileKeys, c.card->GetSecureChannelType());
            EXPECT_EQ(HexText(BodyOf(generation, "CD00CD01")),
                      HexText(c.card->Get<File>("CD00CD01", ReadBehaviour::ReadFromCard)->GetData()));
        }
    }
}

TEST(ChannelOnVirtualCard, AResetMidSessionOpensTheChannelAgain)
{
    for (const int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        ChannelCard c(generation, SecureChannelType::ProfileKeys);
        c.Open();
        // The reset comes between commands. The next read must reopen the channel on its own,
        // which shows as a second opening and one reset.
        c.handler->ResetByOther();
        EXPECT_EQ(HexText(BodyOf(generation, "CD00CD01")),
                  HexText(c.card->Get<File>("CD00CD01", ReadBehaviour::ReadFromCard)->GetData()));
        EXPECT_EQ(2, c.card->OpeningCount());
        EXPECT_EQ(SecureChannelType::ProfileKeys, c.card->GetSecureChannelType());
        EXPECT_EQ(1u, c.card->GetResetCount());
    }
}

TEST(ChannelOnVirtualCard, RemoteOpeningFailsCleanlyWhenTheServiceFailsOrCannotBeVerified)
{
    for (const int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        {
            ChannelCard c(generation, SecureChannelType::RemoteService, true);
            // The service answers with this fault. The opening is tried twice, and the fault text
            // ends up in the message.
            c.standIn->AnswerWithFault("Card unknown", "No keys for this card");
            const TerminalException e = CatchTerminal([&] { c.Open(); });
            EXPECT_EQ(ErrorCode::SecureChannelCorrupt, e.code);
            EXPECT_NE(std::string::npos,
                      e.message.find("Error calling MutualAuthenticate.Card unknown. No keys for this card."))
                << e.message;
            EXPECT_EQ(2, c.card->OpeningCount()) << "tried twice";
            EXPECT_FALSE(c.card->GetSecureChannel());
        }
        {
            // The service shows a certificate of another CA: the token never reaches it.
            ChannelCard c(generation, SecureChannelType::RemoteService, true);
            // Rewrites the configuration file of the same name, since the port is unchanged, now
            // pointing at the other CA file.
            c.card->UseRemoteService(c.Configuration(true, TlsFiles::Get().otherCaFile));
            const TerminalException e = CatchTerminal([&] { c.Open(); });
            EXPECT_EQ(ErrorCode::SecureChannelCorrupt, e.code);
            EXPECT_NE(std::string::npos, e.message.find("Error calling MutualAuthenticate.")) << e.message;
            // An empty last request shows that no request body reached the service.
            EXPECT_EQ("", c.standIn->LastRequest());
            EXPECT_FALSE(c.card->GetSecureChannel());
        }
    }
}

TEST(ChannelOnVirtualCard, TheImagesHoldTheProfilesDefaultLocalKeys)
{
    // No configuration file: every channel key keeps its default.
    const ChannelKeys defaults("/nonexistent/kestrona-test.cfg");
    // The keys the images derive for each generation's user channel key must equal the terminal's
    // defaults. Otherwise the local-key openings above could not authenticate.
    const auto gen1 = Vcard::FixtureChannelKeys(1, Vcard::kGen1UserChannelKey);
    EXPECT_EQ(HexText(defaults.DovEid.Enc), Vcard::HexOf(gen1.enc));
    EXPECT_EQ(HexText(defaults.DovEid.Mac), Vcard::HexOf(gen1.mac));
    const auto gen2 = Vcard::FixtureChannelKeys(2, Vcard::kGen2UserChannelKey);
    EXPECT_EQ(HexText(defaults.Gen2UserEnc), Vcard::HexOf(gen2.enc));
    EXPECT_EQ(HexText(defaults.Gen2UserMac), Vcard::HexOf(gen2.mac));
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
