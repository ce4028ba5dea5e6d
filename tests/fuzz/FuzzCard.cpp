// Drives the card layer as a whole: a `Card` (the fuzz profile) over a
// connection whose every answer comes from the input, reading every object
// kind, verifying PINs and running the key operations (see CardSession.h).
// The first input byte chooses the generation and the cache, the rest is the
// answer tape (see AnswerTape.h). Any failure other than TerminalException,
// any read outside a buffer and any endless loop is a finding.

#include "tests/fuzz/AnswerTape.h"
#include "tests/fuzz/CardSession.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace Dov::Ziruvorozo::Terminal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Fuzz::RunCardSession(std::make_shared<Fuzz::AnswerTape>(data + 1, size - 1), data[0]);
    return 0;
}
