#include "tests/Cas/CasFixture.h"

#include "Cas/ZARUraRiruzodH.h"
#include "Terminal/Foundation/Config.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/CatchTerminal.h"
#include "tests/vcard/MutualAuthentication.h"

#include <functional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Dov::Ziruvorozo::Cas::Testing {
namespace {

using Terminal::TerminalException;
using Terminal::Testing::CatchTerminal;
namespace Vcard = Terminal::Vcard;
// compare with a count of prefix.size() simply fails when text is shorter than the prefix.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Copies both keys into the virtual card's byte type, in encryption then MAC order.
Vcard::ChannelKeyPair Pair(const CasCardKeys& keys)
{
    return {Vcard::Bytes(keys.encKey.begin(), keys.encKey.end()), Vcard::Bytes(keys.macKey.begin(), keys.macKey.end())};
}

// The card's answer to MUTUAL AUTHENTICATE as the terminal hands it to the
// service: first generation without the card's MAC, second with it.
Bytes CardAnswer(const CasCardKeys& keys, const Bytes& cardToken)
{
    const Vcard::Bytes token(cardToken.begin(), cardToken.end());
    const Vcard::Bytes answer = keys.generation == 1 ? Vcard::EncryptToken(1, Pair(keys), token)
                                                     : Vcard::ProtectToken(2, Pair(keys), token);
    return Bytes(answer.begin(), answer.end());
}

// --- over plain HTTP and over TLS ------------------------------------------

class OverTransport : public CasFixture, public ::testing::WithParamInterface<bool> {};

// The name generator makes each test appear twice, with the suffixes Http and Tls.
INSTANTIATE_TEST_SUITE_P(Cas, OverTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Http"; });

TEST_P(OverTransport, ChannelOpeningCallsCarryTheTokensOfBothGenerations)
{
    for (const CasCardKeys& keys : {Gen1Keys(), Gen2Keys()}) {
        SCOPED_TRACE(keys.generation);
        auto standIn = StartStandIn(GetParam(), keys);
        auto client = ClientFor(*standIn, GetParam());

        // The token is 64 bytes for generation 1 and 80 for generation 2. Adding the MAC gives 64
        // + 8 = 72 and 80 + 16 = 96.
        const Bytes terminalToken = Sequence(keys.generation == 1 ? 64 : 80, 0x10);
        Bytes token = terminalToken;
        client->MutualAuthenticate(token);
        // Encrypted with the card's key and followed by its MAC (8 or 16 bytes).
        ASSERT_EQ(token.size(), keys.generation == 1 ? 72u : 96u);
        // Only the leading cryptogram, as long as the terminal token, is decrypted. The MAC bytes
        // after it are left out.
        Bytes cryptogram(token.begin(), token.begin() + static_cast<long>(terminalToken.size()));
        EXPECT_EQ(Vcard::DecryptToken(keys.generation, Pair(keys), Vcard::Bytes(cryptogram.begin(), cryptogram.end())),
                  terminalToken);

        const Bytes cardToken = Sequence(terminalToken.size(), 0x80);
        Bytes answer = CardAnswer(keys, cardToken);
        // On success the answer vector is replaced by the card's plain token, which is why it must
        // equal cardToken.
        client->VerifyMutualAuthenticate(answer);
        EXPECT_EQ(answer, cardToken);
        EXPECT_EQ(standIn->ConnectionCount(), 2u); // one connection per call
    }
}

TEST_P(OverTransport, AServiceFaultBecomesTheCallsError)
{
    struct Case {
        const char* detail;
        const char* expected;
    };
    // The message is "Error calling <operation>." followed by the fault string and a period. A
    // nonempty detail adds a space, the detail and another period. An empty detail adds nothing.
    const Case cases[] = {
        {"No keys for this card", "Error calling MutualAuthenticate.Card unknown. No keys for this card."},
        {"", "Error calling MutualAuthenticate.Card unknown."},
    };
    auto standIn = StartStandIn(GetParam());
    auto client = ClientFor(*standIn, GetParam());
    for (const auto& c : cases) {
        // The fault is reset for each case on the same client, which also shows that one failed
        // call does not spoil the next.
        standIn->AnswerWithFault("Card unknown", c.detail);
        Bytes token = Sequence(64);
        const TerminalException e = CatchTerminal([&] { client->MutualAuthenticate(token); });
        EXPECT_EQ(e.Code(), -1);
        EXPECT_EQ(e.message, c.expected);
        EXPECT_EQ(e.details, "");
        // what() is the message followed by " Error code [-1]".
        EXPECT_EQ(std::string(e.what()), std::string(c.expected) + " Error code [-1]");
        EXPECT_EQ(token, Sequence(64)); // the caller's bytes are left as they were
    }
}

TEST_P(OverTransport, EveryOperationNamesItselfInItsError)
{
    auto standIn = StartStandIn(GetParam());
    auto client = ClientFor(*standIn, GetParam());
    standIn->AnswerWithFault("Refused", "by test");
    Bytes data = Sequence(64);
    ZARUraRiruzod::cardAction action;
    // All four calls run against one fault setting, so each must carry its own operation name in
    // the message.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"MutualAuthenticate", [&] { client->MutualAuthenticate(data); }},
        {"VerifyMutualAuthenticate", [&] { client->VerifyMutualAuthenticate(data); }},
        {"GenerateRandom", [&] { client->GenerateRandom(6, data); }},
        {"GetCardAction", [&] { client->GetCardAction("0012345678", 4, action); }},
    };
    for (const auto& [name, call] : calls) {
        const TerminalException e = CatchTerminal(call);
        EXPECT_EQ(e.Code(), -1) << name;
        EXPECT_EQ(e.message, std::string("Error calling ") + name + ".Refused. by test.");
    }
    // After four failed calls, including GenerateRandom, the shared vector still holds its
    // original 64 bytes.
    EXPECT_EQ(data, Sequence(64));
}

TEST_P(OverTransport, AStalledServiceTimesOut)
{
    auto standIn = StartStandIn(GetParam());
    // Only the receive timeout is shortened, to 300 ms. The other timeouts keep their defaults.
    ServiceTimeouts quick;
    quick.receiveMs = 300;
    auto client = ClientFor(*standIn, GetParam(), quick);
    standIn->AnswerSlowly();
    Bytes token = Sequence(64);
    const TerminalException e = CatchTerminal([&] { client->MutualAuthenticate(token); });
    EXPECT_EQ(e.Code(), -1);
    EXPECT_TRUE(StartsWith(e.message, "Error calling MutualAuthenticate.")) << e.message;
    // The message must hold a reason beyond the bare prefix.
    EXPECT_GT(e.message.size(), std::string("Error calling MutualAuthenticate.").size()) << "no reason given";
    EXPECT_EQ(token, Sequence(64));

    // The held answer goes to a closed connection; the service carries on.
    standIn->Release();
    standIn->AnswerNormally();
    client->MutualAuthenticate(token);
    // A normal generation 1 answer is 72 bytes: 64 of cryptogram and 8 of MAC.
    EXPECT_EQ(token.size(), 72u);
}

TEST_P(OverTransport, AServiceThatClosesEarlyGivesAnErrorNotASignal)
{
    auto standIn = StartStandIn(GetParam());
    auto client = ClientFor(*standIn, GetParam());
    standIn->CloseEarly();
    // The large token keeps the client writing after the connection is reset.
    for (std::size_t size : {std::size_t{64}, std::size_t{512 * 1024}}) {
        // Three attempts at each size check that the client survives repeated resets and is not
        // ended by SIGPIPE.
        for (int attempt = 0; attempt < 3; ++attempt) {
            Bytes token = Sequence(size);
            const TerminalException e = CatchTerminal([&] { client->MutualAuthenticate(token); });
            EXPECT_EQ(e.Code(), -1);
            EXPECT_TRUE(StartsWith(e.message, "Error calling MutualAuthenticate.")) << e.message;
            EXPECT_EQ(token.size(), size);
        }
    }
    // A one-way send may finish before the reset arrives; either way the
    // process goes on.
    try {
        client->ConfirmCardAction("A-1", 0);
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.Code(), -1);
    }
}

// --- the card manager's operations -----------------------------------------

TEST_P(OverTransport, PendingCardActionsComeInQueueOrder)
{
    auto standIn = StartStandIn(GetParam());
    auto client = ClientFor(*standIn, GetParam());
    // The third certificate has empty strings, to show that empty fields come through as empty.
    StandIns::ScriptedCardAction unlock;
    unlock.id = "A-17";
    unlock.type = 1;
    unlock.certificates = {{"01", 1, "MIIB"}, {"02", 2, "MIIC"}, {"", 3, ""}};
    unlock.request = StandIns::ScriptedCardAction::Request{"R-5", "Office Zagreb", "01 234 5678", "I. Officer",
                                                           "ID-99", "Ana Tester", "12345678901"};
    standIn->QueueCardAction(unlock);

    ZARUraRiruzod::cardAction first;
    // The first query takes the queued action. The second finds the queue empty and gets zero,
    // empty fields and a null request.
    client->GetCardAction("0012345678", 4, first);
    EXPECT_EQ(first.id, "A-17");
    EXPECT_EQ(first.type, 1);
    ASSERT_EQ(first.certificates.size(), 3u);
    EXPECT_EQ(first.certificates[0].privateKey, "01");
    EXPECT_EQ(first.certificates[1].type, 2);
    EXPECT_EQ(first.certificates[2].value, "");
    ASSERT_NE(first.request, nullptr);

    ZARUraRiruzod::cardAction none;
    client->GetCardAction("0012345678", 3, none);
    EXPECT_EQ(none.type, 0);
    EXPECT_EQ(none.id, "");
    EXPECT_TRUE(none.certificates.empty());
    EXPECT_EQ(none.request, nullptr);

    // The first answer's request stays readable while the client lives.
    EXPECT_EQ(first.request->userName, "Ana Tester");
    EXPECT_EQ(first.request->officeName, "Office Zagreb");
    EXPECT_EQ(first.request->userOib, "12345678901");

    const auto queries = standIn->CardActionQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].cardNumber, "0012345678");
    EXPECT_EQ(queries[0].cardStatus, 4);
    EXPECT_EQ(queries[1].cardStatus, 3);
}

TEST_P(OverTransport, ConfirmationsAreSentWithoutWaitingForAnAnswer)
{
    auto standIn = StartStandIn(GetParam());
    auto client = ClientFor(*standIn, GetParam());
    // Each confirmation is sent on its own connection without reading a reply.
    client->ConfirmCardAction("A-17", 0);
    client->ConfirmCardAction("A-18", 3);
    // The service handles one connection at a time: once this call is
    // answered, both confirmations have been read.
    ZARUraRiruzod::cardAction action;
    client->GetCardAction("0012345678", 3, action);

    const auto confirmations = standIn->Confirmations();
    ASSERT_EQ(confirmations.size(), 2u);
    EXPECT_EQ(confirmations[0].actionId, "A-17");
    EXPECT_EQ(confirmations[0].result, 0);
    EXPECT_EQ(confirmations[1].actionId, "A-18");
    EXPECT_EQ(confirmations[1].result, 3);
}

TEST_P(OverTransport, RandomBytesGoInFrontOfWhatTheVectorHeld)
{
    auto standIn = StartStandIn(GetParam());
    auto client = ClientFor(*standIn, GetParam());
    // The six random bytes are put in front of the existing AA BB, giving r0..r5 AA BB and a size
    // of 8.
    Bytes random{0xAA, 0xBB};
    client->GenerateRandom(6, random);
    ASSERT_EQ(random.size(), 8u);
    EXPECT_EQ(Bytes(random.begin(), random.begin() + 6), standIn->LastRandom());
    EXPECT_EQ(random[6], 0xAA);
    EXPECT_EQ(random[7], 0xBB);
}

// --- TLS verifies the service ----------------------------------------------

using TlsClient = CasFixture;

TEST_F(TlsClient, AServerFromAnotherCaIsRefused)
{
    // The server's certificate comes from the other CA, while the client trusts only the good one.
    CasStandIn standIn(Gen1Keys(), Tls().otherServerFile);
    SecureChannelWS client("localhost", standIn.Port(), true, Tls().caFile);
    Bytes token = Sequence(64);
    const TerminalException e = CatchTerminal([&] { client.MutualAuthenticate(token); });
    EXPECT_EQ(e.Code(), -1);
    EXPECT_TRUE(StartsWith(e.message, "Error calling MutualAuthenticate.")) << e.message;
    EXPECT_EQ(token, Sequence(64));
    EXPECT_EQ(standIn.LastRequest(), "") << "the token must not reach an unverified server";
}

TEST_F(TlsClient, AServerNamedForAnotherHostIsRefused)
{
    struct Case {
        const char* host;
        // The references point into the static TlsFiles, so they outlive the array.
        const std::string& serverFile;
        const std::string& ca;
    };
    const Case cases[] = {
        {"localhost", Tls().misnamedServerFile, Tls().misnamedCaFile}, // certificate for service.invalid
        {"127.0.0.1", Tls().serverFile, Tls().caFile},                 // certificate for localhost only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        CasStandIn standIn(Gen1Keys(), c.serverFile);
        SecureChannelWS client(c.host, standIn.Port(), true, c.ca);
        Bytes token = Sequence(64);
        const TerminalException e = CatchTerminal([&] { client.MutualAuthenticate(token); });
        EXPECT_EQ(e.Code(), -1);
        EXPECT_TRUE(StartsWith(e.message, "Error calling MutualAuthenticate.")) << e.message;
        EXPECT_EQ(standIn.LastRequest(), "");
    }
}

TEST_F(TlsClient, AServiceThatNeverShakesHandsTimesOut)
{
    // Listens, so the connection is made, but never speaks TLS.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The zero-initialized address has port 0, so the kernel picks a free port, which getsockname
    // then reads back.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes TCP connections into the backlog even though accept is never called.
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    // All three ServiceTimeouts values are set to 300, so the stalled handshake ends quickly.
    SecureChannelWS client("localhost", ntohs(address.sin_port), true, Tls().caFile, {300, 300, 300});
    Bytes token = Sequence(64);
    const TerminalException e = CatchTerminal([&] { client.MutualAuthenticate(token); });
    EXPECT_EQ(e.Code(), -1);
    EXPECT_TRUE(StartsWith(e.message, "Error calling MutualAuthenticate.")) << e.message;
    EXPECT_EQ(token, Sequence(64));
    close(listener);
}

TEST_F(TlsClient, NoUsableCaFileFailsBeforeAnyConnection)
{
    const std::string empty = Tls().directory.Write("empty.pem", "");
    const std::string garbage = Tls().directory.Write("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n");
    // There are four unusable CAs: no path, a missing file, an empty file, and a PEM header with a
    // body that cannot be decoded.
    for (const std::string& ca : {std::string(), Tls().directory.path + "/missing.pem", empty, garbage}) {
        SCOPED_TRACE(ca);
        // The exception comes from the constructor itself, so port 443 is never contacted.
        const TerminalException e = CatchTerminal([&] { SecureChannelWS client("localhost", 443, true, ca); });
        EXPECT_EQ(e.Code(), -1);
        EXPECT_TRUE(StartsWith(e.message, "Unable to create SSL context.")) << e.message;
        EXPECT_GT(e.message.size(), std::string("Unable to create SSL context.").size()) << "no reason given";
        EXPECT_EQ(e.details, "");
    }
}

TEST_F(TlsClient, TheEndpointIsSchemeHostAndPortWithNoPath)
{
    // The endpoint is built from its parts as given. Port -1 is printed unchanged.
    EXPECT_EQ(SecureChannelWS("cas.example", 8443, true, Tls().caFile).GetEndpoint(), "https://cas.example:8443");
    EXPECT_EQ(SecureChannelWS("cas.example", 80, false, "").GetEndpoint(), "http://cas.example:80");
    // Plain HTTP never reads the CA file.
    EXPECT_EQ(SecureChannelWS("cas.example", 80, false, Tls().directory.path + "/missing.pem").GetEndpoint(),
              "http://cas.example:80");
    EXPECT_EQ(SecureChannelWS("cas.example", -1, false, "").GetEndpoint(), "http://cas.example:-1");
}

// --- set up from the configuration file ------------------------------------

TEST_F(TlsClient, TheConfiguredServiceIsReachedWithTheConfiguredCa)
{
    // Both sections, CasService and CasServicePel, are read the same way.
    CasStandIn standIn(Gen1Keys(), Tls().serverFile);
    // Each call writes both sections with the same settings and rewrites the same service.cfg.
    // Each client must therefore be built before the next call replaces the file.
    auto configFile = [&](const std::string& ca) {
        std::string text;
        for (const char* section : {"CasService", "CasServicePel"})
            text += std::string("[") + section + "]\nHostName = localhost\nPort = " + std::to_string(standIn.Port())
                + "\nUseSsl = true\nSslCaCertificate = " + ca + "\n";
        return Tls().directory.Write("service.cfg", text);
    };

    const std::string good = configFile(Tls().caFile);
    std::unique_ptr<SecureChannelWS> clients[] = {MakeSecureChannelWS(Terminal::Config(good)),
                                                  MakeSecureChannelWS(Terminal::ConfigPel(good))};
    for (const auto& client : clients) {
        EXPECT_EQ(client->GetEndpoint(), "https://localhost:" + std::to_string(standIn.Port()));
        Bytes token = Sequence(64);
        client->MutualAuthenticate(token);
        EXPECT_EQ(token.size(), 72u);
    }

    // Another CA: the service does not verify and gets nothing.
    const std::size_t before = standIn.ConnectionCount();
    const std::string other = configFile(Tls().otherCaFile);
    auto client = MakeSecureChannelWS(Terminal::Config(other));
    Bytes token = Sequence(64);
    const TerminalException refused = CatchTerminal([&] { client->MutualAuthenticate(token); });
    EXPECT_EQ(refused.Code(), -1);
    EXPECT_EQ(token, Sequence(64));
    EXPECT_EQ(standIn.LastRequest(), "") << "the token must not reach an unverified server";
    EXPECT_GT(standIn.ConnectionCount(), before);

    // A CA file that is not there: no client at all.
    const std::string missing = configFile(Tls().directory.path + "/missing.pem");
    // Construction throws, so no client is returned.
    const TerminalException e = CatchTerminal([&] { MakeSecureChannelWS(Terminal::Config(missing)); });
    EXPECT_EQ(e.Code(), -1);
    EXPECT_TRUE(StartsWith(e.message, "Unable to create SSL context.")) << e.message;
}

} // namespace
} // namespace Dov::Ziruvorozo::Cas::Testing
