// The content of a file the configuration has just created goes in without
// selecting the file again: CREATE FILE leaves the new file current. A card
// whose CREATE FILE leaves the folder current instead gets each such file
// selected and written after refusing the first piece, and ends up holding
// the same files.
#include "tests/Terminal/Integration/VirtualCardSetup.h"
#include "tests/Terminal/Profiles/Configuration/ConfigurationFixture.h"
#include "tests/vcard/FamilyImages.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {
namespace {

// The virtual card as a card whose CREATE FILE leaves the folder current:
// after each file the card made, the folder is selected again the way the
// library had selected it before the creation.
class FolderKeepingHandler : public Vcard::VirtualCardHandler {
public:
    using VirtualCardHandler::VirtualCardHandler;

    ApduResponse Send(const ApduCommand& command) override
    {
        if (command.ins == 0xA4) {
            if (command.p1 == 0x00)
                selections.clear();
            selections.push_back(command);
        }
        const ApduResponse response = VirtualCardHandler::Send(command);
        if (command.ins == 0xE0 && response.sw == 0x9000)
            for (const auto& selection : selections)
                VirtualCardHandler::Send(selection);
        if (command.ins == 0xD6 && response.sw != 0x9000)
            ++refusedWrites;
        return response;
    }

    std::vector<ApduCommand> selections;
    int refusedWrites = 0;
};

std::map<std::string, Vcard::Bytes> FileBodies(const Vcard::CardImage& image)
{
    std::map<std::string, Vcard::Bytes> bodies;
    for (const auto& path : ElementaryFiles(image))
        bodies[path] = image.FindFile(path)->body;
    return bodies;
}

// The Sor card: every file it writes is one it has just created but EF.DIR,
// and none depends on a signing service.
TEST_F(ConfigurationTest, CreatedFilesAreWrittenWithoutSelectionAndAFolderKeepingCardStillGetsThem)
{
    const auto job = SorSampleJob();
    const Vcard::CardImage blank = Vcard::MakeBlankImage(CardFamily::SorCorporate);

    const auto chip = std::make_shared<Vcard::VirtualCard>(blank);
    const auto spy = std::make_shared<SpyHandler>(chip);
    ProfileOver(CardFamily::SorCorporate, spy)->Configure(job->Chip());
    int straightWrites = 0;
    for (std::size_t i = 1; i < spy->log.size(); ++i)
        straightWrites += spy->log[i].ins == 0xD6 && spy->log[i - 1].ins == 0xE0 ? 1 : 0;
    EXPECT_GT(straightWrites, 5);

    const auto otherChip = std::make_shared<Vcard::VirtualCard>(blank);
    const auto folderKeeping = std::make_shared<FolderKeepingHandler>(otherChip);
    ProfileOver(CardFamily::SorCorporate, folderKeeping)->Configure(job->Chip());
    EXPECT_EQ(folderKeeping->refusedWrites, straightWrites);

    const auto written = chip->Snapshot();
    const auto alsoWritten = otherChip->Snapshot();
    EXPECT_EQ(written.appletStatus, 2);
    EXPECT_EQ(alsoWritten.appletStatus, 2);
    EXPECT_EQ(FileBodies(written), FileBodies(alsoWritten));
}

} // namespace
} // namespace Dov::Ziruvorozo::Terminal::Testing
