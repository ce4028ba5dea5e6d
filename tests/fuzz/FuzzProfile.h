#pragma once

#include "tests/Terminal/Integration/TestProfile.h"

#include <cstdint>
#include <memory>

namespace Dov::Ziruvorozo::Terminal::Fuzz {

// The in-process tests' profile with a Get function for every object kind
// the card layer has, so the card fuzz target can read each one through Card:
// on top of the test profile's files, records, certificates, PINs and keys,
// the symmetric keys, Diffie-Hellman parameters, security environments, the
// certificates' check value and the card manager.
class FuzzProfile : public Testing::TestProfile {
public:
    FuzzProfile(std::shared_ptr<ICommandHandler> handler, std::int32_t generation, bool cacheEnabled);
    ~FuzzProfile() override = default;
};

} // namespace Dov::Ziruvorozo::Terminal::Fuzz
