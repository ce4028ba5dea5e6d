#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <stdexcept>

namespace Dov::Ziruvorozo::StandIns {

// The library's self-wiping byte buffer: the stand-in holds card keys, and its
// tokens go to and come from the client as they are.
using Bytes = Terminal::bytes;

// The channel keys of the card's remote-path key: first generation two 16-byte
// keys (two-key triple DES and the retail MAC), second generation AES keys of
// 16 or 32 bytes (AES-CBC and AES-CMAC).
struct CasCardKeys {
    int generation = 1;
    Bytes encKey;
    Bytes macKey;
};

// The remote-path key that the virtual card's complete images hold (SDO.DevAdmin
// 0A on the first generation, reference 2 on the second).
CasCardKeys FixtureRemoteKeys(int generation);

// A token the card would refuse; its text goes out as the fault string.
class TokenRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the service does with the card's keys, which is what the card does:
// the virtual card's own token cryptography (written on OpenSSL, apart from
// the library's helpers), so the stand-in and the card cannot disagree.
//
// ProtectTerminalToken: the terminal's plain token, encrypted (CBC, zero IV,
// no padding) and followed by its MAC: 8 bytes of retail MAC over the
// cryptogram padded with 80 00.. (first generation), the whole 16-byte
// AES-CMAC (second generation).
Bytes ProtectTerminalToken(const CasCardKeys& keys, const Bytes& token);

// OpenCardToken: the card's answer decrypted. First generation: the answer
// comes without the card's MAC (the terminal cuts it), so it is only
// decrypted. Second generation: the answer is an 80-byte cryptogram followed
// by the card's MAC (8 to 16 bytes, compared with as many leading bytes of the
// AES-CMAC); a wrong MAC is refused with "Wrong MAC.".
Bytes OpenCardToken(const CasCardKeys& keys, const Bytes& answer);

} // namespace Dov::Ziruvorozo::StandIns
