#include "Terminal/Profiles/SodRetrieval.h"

#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/Terminal/Support/PlainBytes.h"
#include "tests/Terminal/Support/ScriptedHandler.h"
#include "tests/standins/sod/SodSigningService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {
namespace {

using Standins::SodBehaviour;
using Testing::CatchTerminal;
using Testing::Hex;
using Testing::Plain;
using Testing::Wiping;

// Data groups 1 to 7 of a plausible card: serial number, identity, picture,
// card information and three certificates.
std::vector<bytes> CardGroups()
{
    std::vector<bytes> groups;
    // Seven sizes in card order. Each byte is (i * 13 + size) mod 256, so the 12-byte group starts
    // 12, 25, 38, and the seven groups start 12, 4, 160, 90, 132, 112 and 188, all different.
    for (std::size_t size : {12, 260, 4000, 90, 900, 880, 700}) {
        bytes group(size);
        for (std::size_t i = 0; i < size; ++i)
            group[i] = static_cast<std::uint8_t>(i * 13 + size);
        groups.push_back(group);
    }
    return groups;
}

bytes Retrieve(const std::vector<bytes>& groups)
{
    // at() throws std::out_of_range when fewer than seven groups are passed, so a short vector
    // fails loudly instead of being read past its end.
    return RetrieveSod(groups.at(0), groups.at(1), groups.at(2), groups.at(3), groups.at(4), groups.at(5), groups.at(6));
}

bytes Text(const std::string& text)
{
    return bytes(text.begin(), text.end());
}

// first is taken by value and extended, so the caller's vector is never changed.
bytes Concat(bytes first, const bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The fixed fields after group 7: groups 8 to 16 are always sent empty, then encoding, version and
// submit. Every expected body ends with this text.
const std::string EmptyTail = "dataGroup8=&dataGroup9=&dataGroup10=&dataGroup11=&dataGroup12=&dataGroup13=&"
                              "dataGroup14=&dataGroup15=&dataGroup16=&encoding=base64&ldsVersion=0107&submit=Submit";

// The retrieval reads the configuration file beside this program (its own
// path with ".cfg"), so every case writes it and removes it afterwards; the
// cases of this program never run side by side (see CMakeLists.txt).
class SodRetrieval : public ::testing::Test {
protected:
    // Deleting before the case as well as after means a file left from an earlier run cannot reach
    // a case that expects no configuration file.
    SodRetrieval() { std::remove(ConfigPath().c_str()); }
    ~SodRetrieval() override { std::remove(ConfigPath().c_str()); }

    static std::string ConfigPath() { return GetDllPathAndName() + ".cfg"; }

    // Binary mode writes the text byte for byte, with no newline translation, so the line counts
    // in configuration errors match the text as written.
    static void WriteConfig(const std::string& content) { std::ofstream(ConfigPath(), std::ios::binary) << content; }

    // Points the retrieval at a port; the time-out is long unless a case is about it.
    static void UsePort(std::uint16_t port, int timeout = 20000)
    {
        WriteConfig("[Sod]\nAddress = 127.0.0.1\nPort = " + std::to_string(port) +
                    "\nTimeout = " + std::to_string(timeout) + "\n");
    }

    void UseService(int timeout = 20000) { UsePort(service.Port(), timeout); }

    Standins::SodSigningService service;
};

// Both code and message must match exactly, and no details may be attached to the exception.
void ExpectError(const TerminalException& e, std::int32_t code, const std::string& message)
{
    EXPECT_EQ(code, e.Code());
    EXPECT_EQ(message, e.message);
    EXPECT_TRUE(e.details.empty());
}

TEST_F(SodRetrieval, ReturnsTheSignedObjectForTheCardsDataGroups)
{
    UseService();
    const std::vector<bytes> groups = CardGroups();
    const bytes object = Retrieve(groups);

    EXPECT_TRUE(service.Signer().Verifies(Plain(object), Plain(groups)));
    const std::optional<Standins::SodRequest> request = service.LastRequest();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->WellFormed()) << request->problem;
    for (std::size_t i = 0; i < groups.size(); ++i)
        EXPECT_EQ(groups[i], Wiping(request->dataGroups[i])) << "data group " << i + 1;
    // The card groups' Base64 pushes the body past 255 bytes, yet the frame always uses the 0x82
    // form. For example, a 1000-byte body gives 82 03 E8.
    const std::size_t size = request->body.size();
    ASSERT_GT(size, 255u);
    const bytes frame{0x82, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    EXPECT_EQ(frame, bytes(request->raw.begin(), request->raw.begin() + 3));
}

TEST_F(SodRetrieval, RequestTextIsTheFormAsTheServiceReadsIt)
{
    UseService();
    // Each frame is 269 fixed bytes plus the Base64 text. The first case adds 4 + 4 + 4 + 8 = 20
    // to give 289 (0x121); the second adds 7 × 4 = 28 to give 297 (0x129).
    const struct {
        const char* name;
        std::vector<bytes> groups;
        const char* frame; // the body's length in front of it
        std::string body;
    } cases[] = {
        // Base64 goes in as it stands: "+", "/" and "=" are not form-encoded.
        {"groups 5 to 7 empty",
         {Hex("FBFF"), Hex("00"), Hex("616263"), Hex("FFFFFFFF"), {}, {}, {}},
         "820121",
         "workerName=MRTDSODSigner&dataGroup1=+/8=&dataGroup2=AA==&dataGroup3=YWJj&dataGroup4=/////w==&"
         "dataGroup5=&dataGroup6=&dataGroup7=&" + EmptyTail},
        {"all groups", {Hex("01"), Hex("02"), Hex("03"), Hex("04"), Hex("05"), Hex("06"), Hex("07")}, "820129",
         "workerName=MRTDSODSigner&dataGroup1=AQ==&dataGroup2=Ag==&dataGroup3=Aw==&dataGroup4=BA==&"
         "dataGroup5=BQ==&dataGroup6=Bg==&dataGroup7=Bw==&" + EmptyTail},
        // The fixed text alone is 269 bytes: every request has the three-byte length.
        {"all groups empty", {{}, {}, {}, {}, {}, {}, {}}, "82010D",
         "workerName=MRTDSODSigner&dataGroup1=&dataGroup2=&dataGroup3=&dataGroup4=&dataGroup5=&dataGroup6=&"
         "dataGroup7=&" + EmptyTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes object = Retrieve(c.groups);
        EXPECT_TRUE(service.Signer().Verifies(Plain(object), Plain(c.groups)));
        const auto request = service.LastRequest();
        ASSERT_TRUE(request);
        EXPECT_TRUE(request->WellFormed()) << request->problem;
        EXPECT_EQ(c.body, request->body);
        // The raw request is exactly the frame followed by the body, with nothing before, between
        // or after them.
        EXPECT_EQ(Concat(Hex(c.frame), Text(c.body)), Wiping(request->raw));
    }
}

TEST_F(SodRetrieval, BodiesUpToTheLargestLengthAreSentLargerOnesRefusedBeforeConnecting)
{
    UseService();
    // 269 fixed bytes and the Base64 of the picture: 65533 is the largest body
    // the form can have below 65536, one more input byte gives 65537.
    std::vector<bytes> groups(7);
    // 48948 bytes give 16316 Base64 quads, so 65264 characters, and 269 + 65264 = 65533 (0xFFFD).
    // With 48949 bytes the text rounds up to 65268 characters, and the body becomes 65537.
    groups[2] = bytes(48948, 0xA5);
    const bytes object = Retrieve(groups);
    EXPECT_TRUE(service.Signer().Verifies(Plain(object), Plain(groups)));
    const auto request = service.LastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(65533u, request->body.size());
    EXPECT_EQ(Hex("82FFFD"), bytes(request->raw.begin(), request->raw.begin() + 3));

    // Refused before any connection: no port answers.
    const Standins::RefusingPort refusing;
    // Any connection attempt to this port would end in a -3 connect error, so getting -4 shows
    // that the size check comes before connecting.
    UsePort(refusing.Port());
    groups[2].push_back(0xA5);
    ExpectError(CatchTerminal([&] { Retrieve(groups); }), -4, "Signing service request too large.");
    // Far above the limit: the same refusal applies, not just at the boundary.
    groups[2] = bytes(70000, 0xA5);
    ExpectError(CatchTerminal([&] { Retrieve(groups); }), -4, "Signing service request too large.");
}

TEST_F(SodRetrieval, ReplyLengthInEveryFormAndOnlyTheObjectKept)
{
    UseService();
    const bytes header = Text("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
    // An object whose 0x82 length is 0x0100, followed by 256 content bytes, so its length needs
    // the long form.
    bytes large = Hex("77820100");
    for (int i = 0; i < 256; ++i)
        large.push_back(static_cast<std::uint8_t>(i));
    const bytes small = Hex("7782000301 02 03");
    // 150 bytes of padding in a header push the whole reply between 0x80 and 0xFF bytes, so its
    // frame length takes the 0x81 form. The asserts below check both bounds.
    const bytes padded = Concat(Text("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(150, 'p') + "\r\n\r\n"), small);
    const bytes reply = Concat(header, small);
    // The reply's full length, which is below 0x80. The Unframed cases write it in the 81 and 82
    // forms to show that a long form is accepted even when one byte would do.
    const auto size = static_cast<std::uint8_t>(reply.size());

    const struct {
        const char* name;
        SodBehaviour behaviour;
        bytes answer;
        bytes object;
    } cases[] = {
        {"one-byte length", SodBehaviour::Scripted, reply, small},
        {"81 length", SodBehaviour::Scripted, padded, small},
        {"82 length, read in three steps", SodBehaviour::Scripted, Concat(header, large), large},
        {"bytes after the object", SodBehaviour::Scripted, Concat(reply, Text("\r\n--end--")), small},
        {"81 with a short length", SodBehaviour::Unframed, Concat({0x81, size}, reply), small},
        {"82 with a short length", SodBehaviour::Unframed, Concat({0x82, 0x00, size}, reply), small},
    };
    ASSERT_LT(reply.size(), 0x80u);
    ASSERT_GT(padded.size(), 0x80u);
    ASSERT_LT(padded.size(), 0x100u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.SetScriptedAnswer(c.behaviour, Plain(c.answer));
        // Only the object, from its tag through its stated length, comes back. The HTTP header and
        // any bytes after the object are dropped.
        EXPECT_EQ(c.object, Retrieve(CardGroups()));
    }

    // The service's own trailing bytes go as well.
    service.SetBehaviour(SodBehaviour::TrailingBytes);
    const std::vector<bytes> groups = CardGroups();
    // When the service itself appends bytes, the object still verifies, so the extra bytes were
    // cut off.
    EXPECT_TRUE(service.Signer().Verifies(Plain(Retrieve(groups)), Plain(groups)));
}

TEST_F(SodRetrieval, MalformedRepliesAreRefused)
{
    // A long time-out: each of these must end on what arrived, not by waiting.
    UseService(60000);
    const bytes header = Text("HTTP/1.1 200 OK\r\n\r\n");
    // Problems inside the reply give -4. A connection that ends before the framed reply is
    // complete gives -3. An empty reply fails the same way as a reply with no empty line.
    const struct {
        const char* name;
        SodBehaviour behaviour;
        bytes answer;
        std::int32_t code;
        const char* message;
    } cases[] = {
        {"no empty line", SodBehaviour::NoEmptyLine, {}, -4, "Pattern1 not found."},
        {"empty reply", SodBehaviour::Scripted, {}, -4, "Pattern1 not found."},
        {"no object", SodBehaviour::NoObject, {}, -4, "Pattern2 not found."},
        {"object cut short", SodBehaviour::ObjectCutShort, {}, -4, "Security object shorter than its length."},
        {"object length cut", SodBehaviour::Scripted, Concat(header, Hex("778200")), -4,
         "Security object shorter than its length."},
        {"length tag 83", SodBehaviour::BadLengthTag, {}, -4, "Length tag not recognized."},
        {"length tag 80", SodBehaviour::Unframed, Hex("80"), -4, "Length tag not recognized."},
        {"length tag FF", SodBehaviour::Unframed, Hex("FF"), -4, "Length tag not recognized."},
        {"reply cut short", SodBehaviour::FrameCutShort, {}, -3, "Connection lost when receiving data to the socket."},
        {"closed after the request", SodBehaviour::CloseAfterRequest, {}, -3,
         "Connection lost when receiving data to the socket."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.SetScriptedAnswer(c.behaviour, Plain(c.answer));
        ExpectError(CatchTerminal([] { Retrieve(CardGroups()); }), c.code, c.message);
    }
}

TEST_F(SodRetrieval, SilentServiceEndsAtTheConfiguredTimeout)
{
    // A time-out of 300 keeps the wait short. The service accepts the request and then never
    // answers.
    UseService(300);
    service.SetBehaviour(SodBehaviour::Silent);
    ExpectError(CatchTerminal([] { Retrieve(CardGroups()); }), -3, "Timeout when receiving data to the socket.");
    // The connection was closed on the time-out, not left to the service.
    ASSERT_TRUE(service.WaitForConnections(1));
    EXPECT_TRUE(service.ClientClosedSilentConnection());
    // The request arrived whole, so the time-out was hit while waiting for the reply, not while
    // sending.
    ASSERT_TRUE(service.LastRequest());
    EXPECT_TRUE(service.LastRequest()->WellFormed());
}

TEST_F(SodRetrieval, RefusedPort)
{
    const Standins::RefusingPort refusing;
    UsePort(refusing.Port());
    // The connect message ends with the errno value, here ECONNREFUSED.
    ExpectError(CatchTerminal([] { Retrieve(CardGroups()); }), -3,
                "Cannot connect to the socket. Error code: " + std::to_string(ECONNREFUSED));
}

TEST_F(SodRetrieval, ServiceClosingAtOnceIsAnErrorNotTheEndOfTheProcess)
{
    UseService();
    service.SetBehaviour(SodBehaviour::CloseAtOnce);
    std::vector<bytes> groups = CardGroups();
    groups[2] = bytes(40000, 0x3C); // a request larger than one segment
    // These are the places a reset can meet the exchange: at connect, during send (reset or broken
    // pipe), during receive, or as an early end of stream.
    const std::vector<std::string> outcomes{
        "Cannot connect to the socket. Error code: " + std::to_string(ECONNRESET),
        "Cannot send data to the socket. Error code: " + std::to_string(ECONNRESET),
        "Cannot send data to the socket. Error code: " + std::to_string(EPIPE),
        "Cannot receive data to the socket. Error code: " + std::to_string(ECONNRESET),
        "Connection lost when receiving data to the socket.",
    };
    // Where the reset meets the request depends on the scheduler; each way is a -3.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt must still be a -3 with one of the listed messages, and the process must
        // live on to make the next attempt.
        const TerminalException e = CatchTerminal([&] { Retrieve(groups); });
        EXPECT_EQ(-3, e.Code());
        EXPECT_TRUE(std::find(outcomes.begin(), outcomes.end(), e.message) != outcomes.end()) << e.message;
    }
}

TEST_F(SodRetrieval, ConfigurationFailuresComeBeforeAnyConnection)
{
    service.SetBehaviour(SodBehaviour::Silent); // a connection would end in a time-out instead
    // With no configuration file at all, the error reports line -1.
    ExpectError(CatchTerminal([] { Retrieve(CardGroups()); }), -11, "Invalid configuration at line -1");

    // The third line has no "=", so parsing stops there before any time-out or connection is used.
    WriteConfig("[Sod]\nPort = " + std::to_string(service.Port()) + "\nthis line has no value\nTimeout = 100\n");
    ExpectError(CatchTerminal([] { Retrieve(CardGroups()); }), -11, "Invalid configuration at line 3");
    // No request reached the service, so both failures came before connecting.
    EXPECT_FALSE(service.LastRequest());
}

TEST_F(SodRetrieval, SettingsKeysInAnyCaseAndThePortsLow16Bits)
{
    // Lower-case section and keys plus a port above 65535 still reach the service, because only
    // the port's low 16 bits count. For example, 40000 written as 105536 still goes to 40000.
    WriteConfig("[sod]\naddress = localhost\nPORT = " + std::to_string(service.Port() + 0x10000) +
                "\ntimeout = 20000\n");
    const std::vector<bytes> groups = CardGroups();
    EXPECT_TRUE(service.Signer().Verifies(Plain(Retrieve(groups)), Plain(groups)));

    // An empty Address fails at name lookup with -3, not as a configuration error.
    WriteConfig("[Sod]\nAddress =\nPort = " + std::to_string(service.Port()) + "\n");
    ExpectError(CatchTerminal([] { Retrieve(CardGroups()); }), -3, "unknown ost name");
}

TEST_F(SodRetrieval, WithoutSodSectionTheServiceIsLocalhostPort35000)
{
    std::optional<Standins::SodSigningService> standard;
    try {
        // Constructing a service on a fixed port throws std::runtime_error when the port is in
        // use, and the case is then skipped rather than failed.
        standard.emplace(35000);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "port 35000 is taken here: " << e.what();
    }
    // A file that exists but has no [Sod] section, so the built-in defaults apply.
    WriteConfig("[Log]\nIsEnabled = false\n");
    const std::vector<bytes> groups = CardGroups();
    EXPECT_TRUE(standard->Signer().Verifies(Plain(Retrieve(groups)), Plain(groups)));
    // The fixture's own service was never asked, so the request went to port 35000.
    EXPECT_FALSE(service.LastRequest());
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal
