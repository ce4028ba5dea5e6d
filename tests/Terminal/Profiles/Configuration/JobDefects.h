#pragma once

#include "tests/Terminal/Profiles/Configuration/TestJob.h"
#include "tests/vcard/CardFamily.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {

// A sample job spoiled in one way, and what its configuration must answer:
// the code, the message and a part of the details naming the entry at fault.
struct Defect {
    const char* name;
    Vcard::CardFamily family;
    std::function<void(TestJob&)> spoil;
    int code;
    std::string message;
    std::string details; // a part of the details
};

inline void PrintTo(const Defect& defect, std::ostream* out)
{
    *out << defect.name;
}

// The defects a job can carry, each refused before the first command.
const std::vector<Defect>& JobDefects();

} // namespace Dov::Ziruvorozo::Terminal::Testing
