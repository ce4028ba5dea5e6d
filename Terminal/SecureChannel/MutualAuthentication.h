#pragma once

#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Apdu/ApduResponse.h"
#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Foundation/Conversions.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace Dov::Ziruvorozo::Terminal {

class File;

// What the two channel establishments share: the serial number, the fixed
// commands, the token pieces and their wiping, the echo check.
namespace MutualAuthentication {

// The last 8 bytes of the serial-number file; a missing file raises -4, one
// with fewer than 8 bytes -8, both before anything is sent.
bytes SerialNumber(const std::shared_ptr<File>& serialNumberFile);

// MANAGE SECURITY ENVIRONMENT 00 22 C1 A4 for mutual authentication: the
// given template followed by the key reference.
ApduResponse SetSecurityEnvironment(ICommandHandler& handler, const char* templateHex, std::uint8_t keyReference,
                                    std::uint8_t le);
// GET CHALLENGE 00 84 00 00 for `length` bytes; the data as answered.
bytes GetChallenge(ICommandHandler& handler, std::uint8_t length);
// MUTUAL AUTHENTICATE 00 82 00 00 with the protected token.
ApduResponse Authenticate(ICommandHandler& handler, const bytes& token, std::uint8_t le);

// Room for `spare` more bytes is reserved, so appending a MAC leaves no copy behind.
bytes Concat(std::initializer_list<const bytes*> parts, std::size_t spare = 0);
bytes Slice(const bytes& from, std::size_t begin, std::size_t end);

// The card token must echo RND.IFD and SN.IFD at `at`; else -8 "Wrong rndIfd or snIfd.".
void CheckEcho(const bytes& cardToken, std::size_t at, const bytes& rndIfd, const bytes& snIfd);

// Every secret value of one opening (random values, tokens, key halves, the
// shared secret, the derived keys and counter), wiped however the opening ends.
struct Secrets {
    bytes rndIfd;
    bytes snIfd;
    bytes kIfd;
    bytes rndIcc;
    bytes token;
    bytes answer;
    bytes kIcc;
    bytes k;
    bytes kEnc;
    bytes kMac;
    bytes ssc;

    Secrets() = default;
    Secrets(const Secrets&) = delete;
    Secrets& operator=(const Secrets&) = delete;
    ~Secrets();
};

} // namespace MutualAuthentication

} // namespace Dov::Ziruvorozo::Terminal
