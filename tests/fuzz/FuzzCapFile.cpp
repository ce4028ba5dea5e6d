// Feeds arbitrary bytes to the CAP reader as the content of a package file
// and sends what it accepts as a load file to a card that takes everything.
// Any failure other than TerminalException, any read outside the archive, an
// image over the load file's limit and any endless loop is a finding.

#include "Terminal/Card/CapFile.h"
#include "Terminal/Card/GlobalPlatform.h"
#include "Terminal/Foundation/TerminalException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;

namespace {

class AcceptingCard : public ICommandHandler {
public:
    std::uint8_t GetMaxDataLength() override { return 0xF0; }
    void BeginTransaction() override {}
    void EndTransaction() override {}
    bool IsPresent() override { return true; }
    void Reset() override {}
    ApduResponse Send(const ApduCommand& command) override
    {
        loaded += command.data.size();
        return ApduResponse{0x9000, {}};
    }
    std::size_t loaded = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> archive(data, data + size);
    try {
        const bytes image = CapImage(archive);
        if (image.empty() || image.size() > 0xFFFF || image.size() > size)
            std::abort();
        AcceptingCard card;
        LoadApplet(card, image, "717576637574696C");
        if (card.loaded < image.size())
            std::abort();
    } catch (const TerminalException&) {
    }
    return 0;
}
