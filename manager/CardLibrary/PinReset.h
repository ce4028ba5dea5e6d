#pragma once

#include "Terminal/Apdu/ICommandHandler.h"

#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

class Pin;

// RESET RETRY COUNTER 00 2C: a non-empty value is sent with P1 02 as the new
// reference data (no resetting code, the PUK must have been verified); an
// empty value resets the counter alone (P1 03, no data). The answer is left
// to the handler's own status check; a card raises -5 on a refusal.
void ResetRetryCounter(ICommandHandler& handler, std::uint8_t reference, const std::string& value);

// Gives a blocked PIN a new value and a full retry counter. An empty value
// becomes blanks one longer than the PIN's maximum length, so the card never
// receives an empty reset from here. On success the tries left are set to
// the maximum; a -6 failure stores the tries it reports; every failure is
// passed on unchanged.
void ResetPin(Pin& pin, const std::string& value);

} // namespace Dov::Ziruvorozo::Terminal
