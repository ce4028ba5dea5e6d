// What the client puts on the wire, as the service receives it, and how it
// reads replies that the stand-in would not send.
#include "tests/Cas/CasFixture.h"

#include "Cas/ZARUraRiruzodH.h"
#include "Terminal/Foundation/TerminalException.h"
#include "tests/Terminal/Support/CatchTerminal.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Dov::Ziruvorozo::Cas::Testing {
namespace {

using Terminal::TerminalException;
using Terminal::Testing::CatchTerminal;

std::string Lower(std::string text)
{
    // Taking unsigned char keeps std::tolower defined for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Returns the text between the first opening and first closing Body tag, where 15 is the length of
// "<SOAP-ENV:Body>". Returns empty if either tag is missing.
std::string Body(const std::string& request)
{
    const auto begin = request.find("<SOAP-ENV:Body>");
    const auto end = request.find("</SOAP-ENV:Body>");
    if (begin == std::string::npos || end == std::string::npos)
        return std::string();
    return request.substr(begin + 15, end - begin - 15);
}

// Checks the form every request shares: the request line, the headers, the namespace declarations,
// and literal encoding.
void ExpectServiceRequestForm(const std::string& request)
{
    // POST to the root: the endpoint has no path.
    EXPECT_EQ(request.rfind("POST / HTTP/1.", 0), 0u) << request.substr(0, 40);
    // The head is lowercased so header names match in any case. Without a blank line, find gives
    // npos and the whole request is used.
    const std::string head = Lower(request.substr(0, request.find("\r\n\r\n")));
    EXPECT_EQ(head.find("soapaction"), std::string::npos) << "no SOAPAction header";
    EXPECT_NE(head.find("content-type: text/xml; charset=utf-8"), std::string::npos);
    // The envelope declares all six prefixes.
    for (const char* declaration :
         {"xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"",
          "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"",
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
          "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"", "xmlns:ns=\"urn:sZARUraRiruzod\"", "xmlns:cms=\""})
        EXPECT_NE(request.find(declaration), std::string::npos) << declaration;
    EXPECT_EQ(request.find("encodingStyle"), std::string::npos) << "literal: no encoding style";
}

using MessageForm = CasFixture;

TEST_F(MessageForm, RequestsAreUnqualifiedLiteralPostsToTheRoot)
{
    auto standIn = StartStandIn(false);
    auto client = ClientFor(*standIn, false);
    const Bytes token = Hex("01ABFF00000000A0");
    ZARUraRiruzod::cardAction action;
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] {
             Bytes copy = token;
             client->MutualAuthenticate(copy);
         },
         "<MutualAuthenticate><terminalAuthenticationToken>01ABFF00000000A0</terminalAuthenticationToken>"
         "</MutualAuthenticate>"},
        {[&] {
             Bytes copy = token;
             client->VerifyMutualAuthenticate(copy);
         },
         "<VerifyMutualAuthenticate><encryptedCardAuthenticationToken>01ABFF00000000A0"
         "</encryptedCardAuthenticationToken></VerifyMutualAuthenticate>"},
        {[&] {
             Bytes random;
             client->GenerateRandom(6, random);
         },
         "<GenerateRandom><size>6</size></GenerateRandom>"},
        {[&] { client->GetCardAction("0012345678", 4, action); },
         "<GetCardAction><cardNumber>0012345678</cardNumber><cardStatus>4</cardStatus></GetCardAction>"},
    };
    for (const auto& [call, body] : cases) {
        SCOPED_TRACE(body);
        call();
        const std::string request = standIn->LastRequest();
        ExpectServiceRequestForm(request);
        // The token goes out as upper-case hex, matching the bytes in order.
        EXPECT_EQ(Body(request), body);
    }
}

TEST_F(MessageForm, AOneWayConfirmationHasTheSameForm)
{
    auto standIn = StartStandIn(false);
    auto client = ClientFor(*standIn, false);
    client->ConfirmCardAction("A-17", 3);
    // The service takes one connection at a time: once the next call is
    // answered, the confirmation has been read in full.
    ZARUraRiruzod::cardAction action;
    client->GetCardAction("0012345678", 0, action);
    // requests[0] is the confirmation and requests[1] is the GetCardAction that followed it.
    const auto requests = standIn->Requests();
    ASSERT_EQ(requests.size(), 2u);
    ExpectServiceRequestForm(requests[0]);
    EXPECT_EQ(Body(requests[0]), "<ConfirmCardAction><actionId>A-17</actionId><result>3</result></ConfirmCardAction>");
}

TEST_F(MessageForm, OverTlsTheRequestIsTheSame)
{
    auto standIn = StartStandIn(true);
    auto client = ClientFor(*standIn, true);
    Bytes random;
    client->GenerateRandom(4, random);
    const std::string request = standIn->LastRequest();
    ExpectServiceRequestForm(request);
    EXPECT_EQ(Body(request), "<GenerateRandom><size>4</size></GenerateRandom>");
}

// A peer that answers one connection with a fixed HTTP reply.
class CannedPeer {
public:
    // Binds loopback port 0 so the kernel picks a free port. The answering thread starts only once
    // the port is known.
    explicit CannedPeer(std::string reply) : _reply(std::move(reply))
    {
        _listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(_listener, 1) != 0
            || getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("canned peer cannot listen");
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { AnswerOnce(); });
    }
    // Shutting down the listener before join lets a thread still blocked in accept return when no
    // client ever came.
    ~CannedPeer()
    {
        shutdown(_listener, SHUT_RDWR);
        _thread.join();
        close(_listener);
    }
    std::uint16_t Port() const { return _port; }

private:
    // Reads until the closing Envelope tag appears, or until the peer closes, an error occurs or
    // the 10 s receive limit passes. It then sends the canned reply anyway. The request text is
    // not kept.
    void AnswerOnce()
    {
        const int connection = accept(_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        const timeval limit{10, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        std::string request;
        char buffer[4096];
        while (request.find("</SOAP-ENV:Envelope>") == std::string::npos) {
            const ssize_t read = recv(connection, buffer, sizeof(buffer), 0);
            if (read <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(read));
        }
        // MSG_NOSIGNAL stops a client that has already gone from raising SIGPIPE here.
        send(connection, _reply.data(), _reply.size(), MSG_NOSIGNAL);
        close(connection);
    }

    std::string _reply;
    int _listener = -1;
    std::uint16_t _port = 0;
    std::thread _thread;
};

// Content-Length is taken from the body's size, and the connection is marked to close.
std::string HttpReply(const std::string& status, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Only the SOAP-ENV prefix is declared. The response elements carry no namespace.
std::string Envelope(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

TEST(CasReplies, ReadAsTheBindingReadsThem)
{
    struct Case {
        const char* name;
        std::string reply;
        Bytes expected;
    };
    // The token starts as 8 bytes and is replaced in both cases. With no child it is left empty.
    // With two children only the first is read, and lower-case hex is accepted.
    const Case cases[] = {
        {"no child", HttpReply("200 OK", Envelope("<MutualAuthenticateResponse/>")), {}},
        {"lower-case hex, second child ignored",
         HttpReply("200 OK",
                   Envelope("<MutualAuthenticateResponse><mac-enc>0aff</mac-enc><mac-enc>1234</mac-enc>"
                            "</MutualAuthenticateResponse>")),
         {0x0A, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedPeer peer(c.reply);
        SecureChannelWS client("127.0.0.1", peer.Port(), false, "");
        Bytes token = Sequence(8);
        client.MutualAuthenticate(token);
        EXPECT_EQ(token, c.expected);
    }
}

TEST(CasReplies, BrokenRepliesAreErrors)
{
    struct Case {
        const char* name;
        std::string reply;
        const char* expected;
    };
    // Only the SOAP 1.2 fault has a known message, built from its Reason text. The other cases
    // must just fail with some reason.
    const Case cases[] = {
        {"SOAP 1.2 fault",
         HttpReply("500 Internal Server Error",
                   "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault>"
                   "<env:Code><env:Value>env:Receiver</env:Value></env:Code><env:Reason><env:Text xml:lang=\"en\">"
                   "Key store offline</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>"),
         "Error calling MutualAuthenticate.Key store offline."},
        {"odd number of hex digits",
         HttpReply("200 OK", Envelope("<MutualAuthenticateResponse><mac-enc>ABC</mac-enc>"
                                      "</MutualAuthenticateResponse>")),
         nullptr},
        {"HTTP error without a body", HttpReply("503 Service Unavailable", ""), nullptr},
        {"cut off", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<SOAP-ENV:Envelope", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedPeer peer(c.reply);
        SecureChannelWS client("127.0.0.1", peer.Port(), false, "");
        Bytes token = Sequence(8);
        const TerminalException e = CatchTerminal([&] { client.MutualAuthenticate(token); });
        EXPECT_EQ(e.Code(), -1);
        EXPECT_EQ(e.message.rfind("Error calling MutualAuthenticate.", 0), 0u) << e.message;
        if (c.expected != nullptr)
            EXPECT_EQ(e.message, c.expected);
        else
            EXPECT_GT(e.message.size(), std::string("Error calling MutualAuthenticate.").size()) << "no reason";
        // A reply that cannot be read leaves the caller's 8 bytes as they were.
        EXPECT_EQ(token, Sequence(8));
    }
}

} // namespace
} // namespace Dov::Ziruvorozo::Cas::Testing
