#pragma once

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal {

// The status words the system gives a meaning of its own (ISO/IEC 7816-4
// names). The card layer reports every other one as a number on the
// exception it raises; upper layers compare numbers from here, never texts.
namespace StatusWords {

constexpr std::uint16_t Success = 0x9000;
// End of file reached before the expected length: a success all the same.
constexpr std::uint16_t EndOfFile = 0x6282;
// 61xx: xx more bytes wait for GET RESPONSE.
constexpr std::uint8_t BytesAvailableSw1 = 0x61;
// 63Cx: verification failed, x tries left.
constexpr std::uint8_t VerificationFailedSw1 = 0x63;
constexpr std::uint16_t VerificationFailed = 0x63C0;
constexpr std::uint16_t WrongLength = 0x6700;
constexpr std::uint16_t SecurityStatusNotSatisfied = 0x6982;
// A PIN with no try left.
constexpr std::uint16_t AuthenticationBlocked = 0x6983;
// The boot loader's refusal of a wrong transport key, a fused chip, or a
// write it cannot take.
constexpr std::uint16_t ReferenceDataNotUsable = 0x6984;
// No current file: what some cards answer for a file that is not there.
constexpr std::uint16_t CommandNotAllowed = 0x6986;
// Secure-messaging objects missing or wrong: the card ends its session.
constexpr std::uint16_t SmObjectsMissing = 0x6987;
constexpr std::uint16_t SmObjectsIncorrect = 0x6988;
constexpr std::uint16_t FileNotFound = 0x6A82;
constexpr std::uint16_t ReferencedDataNotFound = 0x6A88;
constexpr std::uint16_t WrongOffset = 0x6B00;

constexpr std::uint8_t Sw1(std::uint16_t sw) { return static_cast<std::uint8_t>(sw >> 8); }

// Success in the sense of the command layer: 9000 and 6282.
constexpr bool IsSuccess(std::uint16_t sw) { return sw == Success || sw == EndOfFile; }
// 63xx: a wrong PIN (the low nibble of 63Cx is the tries left).
constexpr bool IsWrongPin(std::uint16_t sw) { return Sw1(sw) == VerificationFailedSw1; }
constexpr bool IsBytesAvailable(std::uint16_t sw) { return Sw1(sw) == BytesAvailableSw1; }
// SW1 64 to 6F: an error, as opposed to a warning or a success.
constexpr bool IsError(std::uint16_t sw) { return Sw1(sw) >= 0x64 && Sw1(sw) <= 0x6F; }

} // namespace StatusWords

} // namespace Dov::Ziruvorozo::Terminal
