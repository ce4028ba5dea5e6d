#pragma once

// The access rules of a PIN object read as the card enforces them: compact
// rules of an access-mode byte followed by one condition byte for each
// command the mode byte names.

#include "tests/vcard/CardImage.h"

#include <cstdint>
#include <optional>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// Bit of a PIN object's access-mode byte that names RESET RETRY COUNTER.
constexpr std::uint8_t kResetRetryCounterMode = 0x10;

// The condition bytes that `rules` set for the command of `modeBit`, one for
// every access-mode byte that names it (any one of them grants the command).
// Empty when no rule names the command; nullopt for rules that end inside a
// rule.
std::optional<Bytes> ConditionsFor(const Bytes& rules, std::uint8_t modeBit);

// The PIN that a condition's user authentication asks for in the security
// environment `environment`: the one named by the environment's
// authentication template for user authentication (A4 { 83 PIN, 95 08 }).
// A card without that environment object takes the environments of a
// configured card (08 the identification PIN, 0B the signature PIN, 0C the
// PUK). nullopt when the environment names no PIN.
std::optional<std::uint8_t> UserAuthenticationPin(const CardImage& image, std::uint8_t environment);

} // namespace Dov::Ziruvorozo::Terminal::Vcard
