// The card profiles of the tests' build of the module: every family of the
// card registry's ATR table is served by the small test profile, under the
// family's own type name and generation, so that a virtual card presented
// with a family's ATR is recognised as that family.
#include "tests/Terminal/Integration/TestProfile.h"

#include "Terminal/Card/CardRegistry.h"

namespace {

using namespace Dov::Ziruvorozo::Terminal;

bool RegisterTestProfiles()
{
    auto& registry = CardRegistry::GetInstance();
    for (const auto& entry : registry.GetEntries()) {
        if (registry.HasFactory(entry.typeName))
            continue;
        const std::int32_t generation = entry.generation;
        registry.RegisterFactory(
            entry.typeName, [generation](const std::string& readerName, const std::string& atr,
                                         std::shared_ptr<ICommandHandler> handler, bool cacheEnabled,
                                         const std::string& typeName, const std::string& displayName) {
                return std::make_shared<Testing::TestProfile>(readerName, atr, std::move(handler), cacheEnabled,
                                                              typeName, displayName, generation);
            });
    }
    return true;
}

const bool _registered = RegisterTestProfiles();

} // namespace
