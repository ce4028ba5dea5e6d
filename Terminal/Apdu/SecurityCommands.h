#pragma once

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// PIN commands judge their own status word: 63xx raises -6 "Wrong PIN value."
// with the tries left as details; anything else but 9000 raises -5.
void VerifyPin(ICommandHandler& handler, const std::string& pin, std::uint8_t reference);
void ChangePin(ICommandHandler& handler, const std::string& oldPin, const std::string& newPin,
               std::uint8_t reference);
// RESET RETRY COUNTER 00 2C, sent only by the card manager: a non-empty value
// goes with P1 02 as the new reference data (no resetting code: the PUK must
// have been verified first); an empty value resets the counter alone (P1 03,
// no data). The answer is left to the handler's own status check, so through
// a Card a refusal raises -5 with its status word.
void ResetRetryCounter(ICommandHandler& handler, std::uint8_t reference, const std::string& value);

// Key operations: MANAGE SECURITY ENVIRONMENT, then the operation. Neither
// status word is examined here; a `Card` handler raises on refusals itself.
bytes InternalAuthenticate(ICommandHandler& handler, std::uint8_t reference, const bytes& data);
bytes DigitalSignature(ICommandHandler& handler, std::uint8_t reference, const bytes& hash);
bytes CSAuthenticate(ICommandHandler& handler, std::uint8_t reference, const bytes& hash);
bytes DecipherKey(ICommandHandler& handler, std::uint8_t reference, const bytes& data);
bytes Decipher(ICommandHandler& handler, std::uint8_t reference, const bytes& cryptogram);

} // namespace Dov::Ziruvorozo::Terminal
