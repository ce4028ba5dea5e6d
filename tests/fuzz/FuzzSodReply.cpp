// Feeds arbitrary bytes to the reading of the signing service's answer, as
// they arrive inside its length frame. Any failure other than
// TerminalException, a result that is not one whole 77 82 element taken from
// the answer, and any read outside the data are findings.

#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/Profiles/SodRetrieval.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Dov::Ziruvorozo::Terminal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bytes reply(data, data + size);
    try {
        const bytes object = ExtractSecurityObject(reply);
        const bool whole = object.size() >= 4 && object[0] == 0x77 && object[1] == 0x82 &&
                           object.size() == 4 + (static_cast<std::size_t>(object[2]) << 8 | object[3]);
        if (!whole || std::search(reply.begin(), reply.end(), object.begin(), object.end()) == reply.end())
            std::abort();
    } catch (const TerminalException&) {
    }
    return 0;
}
