#pragma once

namespace Dov::Ziruvorozo::Terminal {

// Registers the factory of every card profile with CardRegistry, so that each
// ATR of the registry's table gives its own profile. Each program and test
// calls it before it creates its first card (a registrar object in this
// static library could be dropped by the linker). Further calls do nothing.
void RegisterCardProfiles();

} // namespace Dov::Ziruvorozo::Terminal
