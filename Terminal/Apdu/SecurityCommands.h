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

// Key operations: MANAGE SECURITY ENVIRONMENT, then the operation. Neither
// status word is examined here; a `Card` handler raises on refusals itself.
bytes InternalAuthenticate(ICommandHandler& handler, std::uint8_t reference, const bytes& data);
bytes DigitalSignature(ICommandHandler& handler, std::uint8_t reference, const bytes& hash);
bytes CSAuthenticate(ICommandHandler& handler, std::uint8_t reference, const bytes& hash);
bytes DecipherKey(ICommandHandler& handler, std::uint8_t reference, const bytes& data);
bytes Decipher(ICommandHandler& handler, std::uint8_t reference, const bytes& cryptogram);

} // namespace Dov::Ziruvorozo::Terminal
