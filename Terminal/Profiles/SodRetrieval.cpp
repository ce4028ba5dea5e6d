#include "Terminal/Profiles/SodRetrieval.h"

#include "Terminal/Apdu/BerTlvObject.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/SettingsSection.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/Profiles/TcpClient.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

namespace {

struct SodSettings {
    std::string address;
    std::uint16_t port;
    std::uint64_t timeout; // milliseconds, for the connection, the sending and each reception
};

// The retrieval needs the file to be there: one that cannot be read stops it
// before any connection, as one that does not parse does.
SodSettings ReadSettings()
{
    const SettingsSection sod(GetConfigurationPath(), "Sod", std::string(), UnreadableFile::Refused);
    return SodSettings{
        sod.Text("Address", "localhost"),
        static_cast<std::uint16_t>(sod.Number("Port", 35000)),
        static_cast<std::uint64_t>(sod.Number("Timeout", 30000)),
    };
}

[[noreturn]] void TooLarge()
{
    throw TerminalException(ErrorCode::InvalidArgument, "Signing service request too large.");
}

// The service's form: the seven data groups in Base64 as they stand (the
// service reads them unescaped), the groups this card has not empty.
std::string BuildBody(const std::array<const bytes*, 7>& dataGroups)
{
    std::string body = "workerName=MRTDSODSigner&";
    int number = 1;
    for (const bytes* group : dataGroups) {
        // Checked before encoding: the encoder takes a 32-bit length.
        if (group->size() > MaxSodRequestBody)
            TooLarge();
        body += "dataGroup" + std::to_string(number++) + "=";
        body += base64_encode(group->data(), static_cast<std::uint32_t>(group->size()));
        body += "&";
    }
    for (; number <= 16; ++number)
        body += "dataGroup" + std::to_string(number) + "=&";
    body += "encoding=base64&ldsVersion=0107&submit=Submit";
    return body;
}

bytes FrameRequest(const std::string& body)
{
    if (body.size() > MaxSodRequestBody)
        TooLarge();
    bytes request = BerTlvObject::GetLengthAsBerTlv(static_cast<unsigned short>(body.size()));
    request.insert(request.end(), body.begin(), body.end());
    return request;
}

// The reply's length in front of it: one byte below 80, else 81 xx or 82 xx xx.
// Any other first byte is refused before anything more is awaited.
std::size_t ReadReplyLength(TcpClient& client, std::uint64_t timeout)
{
    bytes field(1);
    client.ReadData(field, timeout);
    const std::uint8_t first = field[0];
    if (first < 0x80)
        return first;
    if (first != 0x81 && first != 0x82)
        throw TerminalException(ErrorCode::InvalidArgument, "Length tag not recognized.");
    bytes rest(first & 0x07);
    client.ReadData(rest, timeout);
    field.insert(field.end(), rest.begin(), rest.end());
    return BerTlvObject::GetLengthFromBerTlv(field);
}

} // namespace

bytes RetrieveSod(const bytes& dataGroup1, const bytes& dataGroup2, const bytes& dataGroup3,
                  const bytes& dataGroup4, const bytes& dataGroup5, const bytes& dataGroup6,
                  const bytes& dataGroup7)
{
    const SodSettings settings = ReadSettings();
    const bytes request = FrameRequest(
        BuildBody({&dataGroup1, &dataGroup2, &dataGroup3, &dataGroup4, &dataGroup5, &dataGroup6, &dataGroup7}));

    TcpClient client(settings.address, settings.port);
    client.Connect(settings.timeout);
    client.SendData(request, settings.timeout);
    bytes reply(ReadReplyLength(client, settings.timeout));
    client.ReadData(reply, settings.timeout);
    return ExtractSecurityObject(reply);
}

bytes ExtractSecurityObject(const bytes& reply)
{
    static const std::array<std::uint8_t, 4> headerEnd{0x0D, 0x0A, 0x0D, 0x0A};
    static const std::array<std::uint8_t, 2> objectTag{0x77, 0x82};

    if (std::search(reply.begin(), reply.end(), headerEnd.begin(), headerEnd.end()) == reply.end())
        throw TerminalException(ErrorCode::InvalidArgument, "Pattern1 not found.");
    const auto start = std::search(reply.begin(), reply.end(), objectTag.begin(), objectTag.end());
    if (start == reply.end())
        throw TerminalException(ErrorCode::InvalidArgument, "Pattern2 not found.");

    // The answer may carry more after the object; the card's file gets the object alone.
    const std::size_t available = static_cast<std::size_t>(reply.end() - start);
    std::size_t size = 0;
    if (available >= 4)
        size = 4 + (static_cast<std::size_t>(start[2]) << 8 | start[3]);
    if (available < 4 || available < size)
        throw TerminalException(ErrorCode::InvalidArgument, "Security object shorter than its length.");
    return bytes(start, start + static_cast<std::ptrdiff_t>(size));
}

} // namespace Dov::Ziruvorozo::Terminal
