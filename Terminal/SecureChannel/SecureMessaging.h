#pragma once

#include "Terminal/Apdu/ApduCommand.h"
#include "Terminal/Foundation/Conversions.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal::SecureMessaging {

// Tags of the secure-messaging data objects (ISO/IEC 7816-4).
constexpr std::uint8_t TagPlainOdd = 0x85;   // cryptogram, odd instruction: no padding indicator
constexpr std::uint8_t TagCryptogram = 0x87; // padding indicator 01, then the cryptogram
constexpr std::uint8_t TagLe = 0x97;
constexpr std::uint8_t TagStatus = 0x99;
constexpr std::uint8_t TagMac = 0x8E;

constexpr std::uint8_t ClaSecureMessaging = 0x0C;
constexpr std::uint8_t PaddingIndicator = 0x01;
constexpr std::size_t MacLength = 8;
// The largest plain data field of one wrapped command, both generations.
constexpr std::uint8_t MaxPlainData = 231;

// Every failure of a channel is -8 with a sentence naming the check.
[[noreturn]] void Fail(const std::string& message);

// An unprotected answer is let through only when it carries no data and an
// error status word (SW1 64 to 6F): that is how a card reports a broken or
// missing secure-messaging object and ends its session. Warnings and
// success (9000, 61xx, 62xx, 63xx) always come protected.
bool IsUnprotectedErrorAllowed(std::uint16_t sw, const bytes& data);

// Refuses what a channel cannot wrap: anything once its session has ended,
// data longer than MaxPlainData ("Data to long for wrapping.").
void CheckWrappable(bool sessionEnded, const ApduCommand& command);

// The protected command's header: CLA with 0C set, INS, P1, P2 and Le as they are.
ApduCommand ProtectedHeader(const ApduCommand& command);

// Appends DO 87 (even INS: padding indicator 01) or DO 85 (odd INS) holding
// the command's data padded by method 2 to whole blocks, still in clear, and
// returns where the padded data begin: the caller encrypts them where they
// stand, so no clear copy is left behind. No data, no object.
std::size_t AppendDataObject(bytes& body, const ApduCommand& command, std::size_t blockSize);

// Appends a BER length field: one byte up to 127, 81 xx up to 255, else 82 xx xx.
void AppendLength(bytes& out, std::size_t length);

// Removes ISO/IEC 9797-1 padding method 2 from a decrypted value: one 80
// byte, then only 00 bytes, at most one block in all. Returns false, with the
// value unchanged, when the value is not padded so.
bool RemovePadding(bytes& value, std::size_t blockSize);

// Constant-time equality of two byte ranges of the same length.
bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);

} // namespace Dov::Ziruvorozo::Terminal::SecureMessaging
