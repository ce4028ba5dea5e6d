#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstddef>

namespace Dov::Ziruvorozo::Terminal {

// The largest request body the one-to-three-byte length in front of it can announce.
constexpr std::size_t MaxSodRequestBody = 0xFFFF;

// Has the document-security-object signing service sign an eID card's data
// groups 1 to 7 and returns the security object it answers (77 82 and the
// object's own length and content). Address, port and time-out come from
// section "Sod" of the module's configuration file as it stands at every call.
// Every failure is a TerminalException: -11 configuration, -4 request too
// large or answer without a complete object, -3 connection.
bytes RetrieveSod(const bytes& dataGroup1, const bytes& dataGroup2, const bytes& dataGroup3,
                  const bytes& dataGroup4, const bytes& dataGroup5, const bytes& dataGroup6,
                  const bytes& dataGroup7);

// The security object inside the service's answer (an HTTP response): from the
// first 77 82 through the length it announces. -4 when the header's empty line
// or the object is missing, or the answer ends before the object does.
bytes ExtractSecurityObject(const bytes& reply);

} // namespace Dov::Ziruvorozo::Terminal
