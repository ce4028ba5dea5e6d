/*
 * Registers, for each card-registry entry that has no factory yet, a factory that builds a test
 * profile carrying that entry's generation. Each card built this way also answers the picture-file
 * request by checking whether the file "CD00CD02" exists on the card.
 */
#include "tests/manager/ManagerTestProfiles.h"

#include "tests/Terminal/Integration/TestProfile.h"

#include "Terminal/Apdu/FileCommands.h"
#include "Terminal/Card/CardRegistry.h"
#include "Terminal/Card/FilePicture.h"

namespace {

using namespace Dov::Ziruvorozo::Terminal;

// The test profile with the picture-file test the card view asks the
// corporate cards for.
class ManagerTestCard : public Testing::TestProfile {
public:
    ManagerTestCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
                    bool cacheEnabled, const std::string& typeName, const std::string& displayName,
                    std::int32_t generation)
        : TestProfile(readerName, atr, std::move(handler), cacheEnabled, typeName, displayName, generation)
    {
        // The string argument is ignored; the answer depends only on whether "CD00CD02" exists.
        Register<Action::Unknown, FilePicture>([this](const std::string&) { return FileExists(*this, "CD00CD02"); });
    }
};

} // namespace

void RegisterManagerTestProfiles()
{
    auto& registry = CardRegistry::GetInstance();
    for (const auto& entry : registry.GetEntries()) {
        // Entries that already have a factory keep it, so a second call registers nothing new.
        if (registry.HasFactory(entry.typeName))
            continue;
        // The generation is copied out so that the lambda captures the value rather than a
        // reference into the registry's entries.
        const std::int32_t generation = entry.generation;
        registry.RegisterFactory(entry.typeName, [generation](const std::string& readerName, const std::string& atr,
                                                              std::shared_ptr<ICommandHandler> handler,
                                                              bool cacheEnabled, const std::string& typeName,
                                                              const std::string& displayName) {
            // The type name and label come from whoever calls the factory; only the generation is
            // fixed at registration.
            return std::make_shared<ManagerTestCard>(readerName, atr, std::move(handler), cacheEnabled, typeName,
                                                     displayName, generation);
        });
    }
}
