// The eID configuration against the loopback signing service: the data groups
// it asks to be signed are the contents it writes, the security object it
// writes is the one the service signed, and a failing service leaves the card
// untouched.
#include "tests/Terminal/Profiles/Configuration/ConfigurationFixture.h"
#include "tests/Terminal/Profiles/Configuration/SentCommands.h"
#include "tests/Terminal/Support/CatchTerminal.h"

#include <gtest/gtest.h>

#include <string>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

using Standins::SodBehaviour;

// Renders card bytes as the library's hexadecimal text so they compare directly with the strings
// WrittenContent returns; the value is first copied into the library's bytes type.
std::string Hex(const Vcard::Bytes& value)
{
    return ToString(bytes(value.begin(), value.end()), Encoding::Hex);
}

// The inverse of Hex: hexadecimal text back to card bytes, as the signer's Verifies takes them.
Vcard::Bytes FromHex(const std::string& text)
{
    const bytes value = ToByteVector(text, Encoding::Hex);
    return Vcard::Bytes(value.begin(), value.end());
}

using EidSigningService = ConfigurationTest;

// With the Sign behaviour the loopback service answers, so the configuration runs to the end and
// its request can be checked against what reached the card.
TEST_F(EidSigningService, SignsTheContentsWrittenAndTheObjectIsWrittenAsSigned)
{
    signingService.SetBehaviour(SodBehaviour::Sign);
    const auto job = EidSampleJob();
    Configure(CardFamily::DovEid, job->Chip());

    const auto request = signingService.LastRequest();
    ASSERT_TRUE(request);
    ASSERT_TRUE(request->WellFormed()) << request->problem;
    // The files whose written contents must equal data groups 1 to 7 of the request; index i here
    // pairs with dataGroups[i].
    const char* const groupFiles[7] = {"D003", "CD00CD01", "CD00CD02", "CD00CD03", "C000C001", "C000C002", "C000C006"};
    std::vector<Vcard::Bytes> groups;
    for (int i = 0; i < 7; ++i) {
        const auto written = WrittenContent(*handler, groupFiles[i]);
        ASSERT_TRUE(written) << groupFiles[i];
        EXPECT_EQ(Hex(request->dataGroups[static_cast<std::size_t>(i)]), *written) << "data group " << i + 1;
        groups.push_back(FromHex(*written));
    }
    // Groups 8 to 16 must be present in the request but empty.
    for (std::size_t i = 7; i < 16; ++i)
        EXPECT_TRUE(request->dataGroups[i].empty());

    // The security object is read back from the file it went to and must verify against exactly
    // the seven contents collected above.
    const auto object = WrittenContent(*handler, "CD00CD10");
    ASSERT_TRUE(object);
    EXPECT_TRUE(signingService.Signer().Verifies(FromHex(*object), groups));
    // The file is the object's own size.
    const auto fcp = CreatedFcp(*handler, "CD10");
    ASSERT_TRUE(fcp);
    // From character 4 on, past the 62 tag and a one-byte length, the FCP must start with 80,
    // length 02 and the size in four hex digits; object->size() counts hex characters, so 3000
    // characters give 1500 bytes, "05DC".
    EXPECT_EQ(fcp->substr(4, 8), "8002" + ToString(static_cast<std::uint16_t>(object->size() / 2), Encoding::Hex));
    // The service counts a connection once its end is closed, on its own
    // thread, which may still be closing the one it answered.
    ASSERT_TRUE(signingService.WaitForConnections(1));
    // After the wait exactly one connection is counted: the configuration contacts the service
    // once.
    EXPECT_EQ(signingService.Connections(), 1);
}

// One failing behaviour of the service with the terminal error code and message it must become;
// name labels the test instance.
struct ServiceFailure {
    const char* name;
    SodBehaviour behaviour;
    int code;
    std::string message;
};

// Lets GoogleTest print a parameter by its name alone.
void PrintTo(const ServiceFailure& failure, std::ostream* out)
{
    *out << failure.name;
}

class EidSigningServiceFailure : public ConfigurationTest, public ::testing::WithParamInterface<ServiceFailure> {};

TEST_P(EidSigningServiceFailure, LeavesTheCardUntouched)
{
    const ServiceFailure& failure = GetParam();
    signingService.SetBehaviour(failure.behaviour);
    // A short wait: the silent service is given up on after it.
    WriteConfiguration({{"Sod.Timeout", "300"}});
    const auto job = EidSampleJob();

    // CatchTerminal runs the configuration and hands back the TerminalException it raises.
    const TerminalException e = CatchTerminal([&] { Configure(CardFamily::DovEid, job->Chip()); });
    EXPECT_EQ(e.Code(), failure.code);
    EXPECT_EQ(e.message, failure.message);
    // No command on the wire and no transaction: a service failure must stop the run before the
    // card is touched.
    EXPECT_EQ(handler->WireCount(), 0u);
    EXPECT_TRUE(handler->transactions.empty());
}

// The last argument names each instance after its name field, e.g.
// Table/EidSigningServiceFailure.LeavesTheCardUntouched/Silent.
INSTANTIATE_TEST_SUITE_P(
    Table, EidSigningServiceFailure,
    ::testing::Values(ServiceFailure{"Silent", SodBehaviour::Silent, -3, "Timeout when receiving data to the socket."},
                      ServiceFailure{"NoEmptyLine", SodBehaviour::NoEmptyLine, -4, "Pattern1 not found."},
                      ServiceFailure{"NoObject", SodBehaviour::NoObject, -4, "Pattern2 not found."},
                      ServiceFailure{"BadLengthTag", SodBehaviour::BadLengthTag, -4, "Length tag not recognized."},
                      ServiceFailure{"ClosedAfterRequest", SodBehaviour::CloseAfterRequest, -3,
                                     "Connection lost when receiving data to the socket."}),
    [](const ::testing::TestParamInfo<ServiceFailure>& info) { return std::string(info.param.name); });

TEST_F(EidSigningService, AnObjectTooLargeForItsFileLeavesTheCardUntouched)
{
    // The scripted answer is an HTTP header, a 77 tag with the two-byte length 9C40 (40000) and
    // 40000 filler bytes of 0x30, so the object is well formed but 40004 bytes long, above the
    // 32768 its file allows.
    std::string header = "HTTP/1.1 200 OK\r\n\r\n";
    Vcard::Bytes answer(header.begin(), header.end());
    const Vcard::Bytes object = FromHex("77829C40");
    answer.insert(answer.end(), object.begin(), object.end());
    answer.resize(answer.size() + 0x9C40, 0x30);
    signingService.SetScriptedAnswer(SodBehaviour::Scripted, answer);
    const auto job = EidSampleJob();

    const TerminalException e = CatchTerminal([&] { Configure(CardFamily::DovEid, job->Chip()); });
    EXPECT_EQ(e.Code(), -4);
    EXPECT_EQ(e.message, "Value does not fit its file.");
    // The details must name the file and its limit, not only the general message.
    EXPECT_NE(e.details.find("EF.SOD takes at most 32768 bytes"), std::string::npos) << e.details;
    EXPECT_EQ(handler->WireCount(), 0u);
}

TEST_F(EidSigningService, RefusedPortLeavesTheCardUntouched)
{
    // Sod.Port is pointed at the port RefusingPort reports, so connecting to the service fails.
    const Standins::RefusingPort refusing;
    WriteConfiguration({{"Sod.Port", std::to_string(refusing.Port())}});
    const auto job = EidSampleJob();

    const TerminalException e = CatchTerminal([&] { Configure(CardFamily::DovEid, job->Chip()); });
    EXPECT_EQ(e.Code(), -3);
    // rfind at position 0 checks only that the message starts with this text; the error code after
    // it is not checked.
    EXPECT_EQ(e.message.rfind("Cannot connect to the socket. Error code: ", 0), 0u) << e.message;
    EXPECT_EQ(handler->WireCount(), 0u);
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
