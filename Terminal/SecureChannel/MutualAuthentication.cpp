/*
 * Holds the steps both channel openings share. These are reading the card serial number and
 * building MANAGE SECURITY ENVIRONMENT, GET CHALLENGE and MUTUAL AUTHENTICATE for the command
 * handler. They also join and cut byte vectors, check that the card echoes the terminal's values,
 * and wipe every secret of an opening when its Secrets object is destroyed.
 */
#include "Terminal/SecureChannel/MutualAuthentication.h"

#include "Terminal/Card/File.h"
#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/SecureChannel/SecureMessaging.h"

namespace Dov::Ziruvorozo::Terminal::MutualAuthentication {

namespace {

constexpr std::size_t SerialNumberLength = 8;

} // namespace

bytes SerialNumber(const std::shared_ptr<File>& serialNumberFile)
{
    if (!serialNumberFile)
        throw TerminalException(ErrorCode::InvalidArgument, "Serial number file is missing.");
    const bytes& data = serialNumberFile->GetData();
    if (data.size() < SerialNumberLength)
        SecureMessaging::Fail("Serial number too short.");
    // Only the tail is kept: a 12-byte file gives its bytes 4 to 11.
    return bytes(data.end() - SerialNumberLength, data.end());
}

ApduResponse SetSecurityEnvironment(ICommandHandler& handler, const char* templateHex, std::uint8_t keyReference,
                                    std::uint8_t le)
{
    bytes data = ToByteVector(templateHex, Encoding::Hex);
    // The key reference becomes the last byte of the data field.
    data.push_back(keyReference);
    return handler.Send(MakeApdu(0x00, 0x22, 0xC1, 0xA4, std::move(data), le));
}

bytes GetChallenge(ICommandHandler& handler, std::uint8_t length)
{
    return handler.Send(MakeApdu(0x00, 0x84, 0x00, 0x00, {}, length)).data;
}

ApduResponse Authenticate(ICommandHandler& handler, const bytes& token, std::uint8_t le)
{
    ApduCommand command = MakeApdu(0x00, 0x82, 0x00, 0x00, token, le);
    // The APDU's own copy of the token is wiped when Send returns or throws; the caller's token is
    // left to its Secrets.
    const WipeOnExit wipe(command.data);
    return handler.Send(command);
}

bytes Concat(std::initializer_list<const bytes*> parts, std::size_t spare)
{
    std::size_t length = spare;
    for (const bytes* part : parts)
        length += part->size();
    bytes out;
    out.reserve(length);
    for (const bytes* part : parts)
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

bytes Slice(const bytes& from, std::size_t begin, std::size_t end)
{
    // Callers keep begin <= end <= from.size(); the iterators are formed without a check.
    return bytes(from.begin() + static_cast<std::ptrdiff_t>(begin), from.begin() + static_cast<std::ptrdiff_t>(end));
}

void CheckEcho(const bytes& cardToken, std::size_t at, const bytes& rndIfd, const bytes& snIfd)
{
    // Callers must first make sure cardToken holds at + rndIfd.size() + snIfd.size() bytes; both
    // comparisons run in constant time.
    if (!SecureMessaging::SameBytes(cardToken.data() + at, rndIfd.data(), rndIfd.size())
        || !SecureMessaging::SameBytes(cardToken.data() + at + rndIfd.size(), snIfd.data(), snIfd.size()))
        SecureMessaging::Fail("Wrong rndIfd or snIfd.");
}

Secrets::~Secrets()
{
    // Each of the eleven members is wiped, the derived keys and counter included, whether the
    // opening returns or throws.
    for (bytes* value : {&rndIfd, &snIfd, &kIfd, &rndIcc, &token, &answer, &kIcc, &k, &kEnc, &kMac, &ssc})
        WipeSecret(*value);
}

} // namespace Dov::Ziruvorozo::Terminal::MutualAuthentication
