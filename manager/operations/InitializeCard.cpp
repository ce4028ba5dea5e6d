#include "manager/operations/InitializeCard.h"

#include "Terminal/Foundation/ChipKeys.h"

#include "Terminal/Card/CapFile.h"
#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardManager.h"
#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/ChipCommands.h"
#include "Terminal/Card/GlobalPlatform.h"
#include "Terminal/Foundation/TerminalException.h"

#include <vector>

namespace Dov::Ziruvorozo::Manager {

using Terminal::bytes;
using Terminal::CardManager;
using Terminal::ErrorCode;
using Terminal::SecureChannelType;
using Terminal::TerminalException;

namespace {

// The answer to reset of an initialised card, cold and warm alike: the count
// of historical bytes (15), then the bytes.
const char* const HistoricalBytes = "0F2249E0177552AFF612259311070399";
// A0 00 00 05 01 and "iasecc.app": the applet and its one instance.
const char* const AppletAid = "A0000005016961736563632E617070";

struct Package {
    const char* file;
    const char* aid; // the package name in ASCII
};

// In load order: each package imports the ones before it.
const Package Packages[] = {
    {"sdosystem.cap", "7175766373646F73797374656D"},     // quvcsdosystem
    {"filesystem.cap", "7175766366696C6573797374656D"}, // quvcfilesystem
    {"util.cap", "717576637574696C"},                   // quvcutil
    {"iasecc.cap", "717576696173656363"},               // quviasecc
};
const char* const AppletPackageAid = "717576696173656363";

// Secure-channel type 1: the first-generation base profile of a blank chip
// records it without opening a channel.
constexpr auto ChipChannel = static_cast<SecureChannelType>(1);

struct LoadFile {
    bytes image;
    std::string aid;
};

std::shared_ptr<CardManager> CardManagerOf(Terminal::Card& card)
{
    const auto manager = card.Get<CardManager>("");
    if (!manager)
        throw TerminalException(ErrorCode::InvalidState, "Card manager not found.");
    return manager;
}

} // namespace

std::shared_ptr<Terminal::Card> InitializeCard(std::shared_ptr<Terminal::Card> card,
                                               const std::string& appletDirectory, const Reconnect& reconnect)
{
    std::vector<LoadFile> loadFiles;
    for (const Package& package : Packages)
        loadFiles.push_back({Terminal::LoadCap(appletDirectory + "/" + package.file), package.aid});
    const Terminal::ChipKeys keys;

    {
        // The boot loader: root applet, keys, answer to reset, protection.
        const Terminal::CardTransaction transaction(*card);
        CardManagerOf(*card)->InitializeChip(keys.TransportKey, keys.CardManagerKey, keys.CardManagerKey,
                                             keys.CardManagerKey, HistoricalBytes, HistoricalBytes, std::string(),
                                             std::string(), false);
    }
    card = reconnect();

    {
        // The card manager of the set-up chip: packages, applet, and off.
        const Terminal::CardSession session(*card, ChipChannel);
        const auto manager = CardManagerOf(*card);
        const auto handler = manager->GetCommandHandler();
        for (const LoadFile& loadFile : loadFiles)
            Terminal::LoadApplet(*handler, loadFile.image, loadFile.aid);
        manager->InstallApplet(AppletPackageAid, AppletAid, AppletAid);
        Terminal::DisableCardManager(*handler);
    }
    return reconnect();
}

} // namespace Dov::Ziruvorozo::Manager
