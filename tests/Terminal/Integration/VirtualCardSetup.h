#pragma once

#include "tests/Terminal/Integration/TestProfile.h"
#include "tests/vcard/CardImageFactory.h"
#include "tests/vcard/VirtualCardHandler.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {

// What the spy keeps of one command. Data are kept only for commands that
// carry no secret: VERIFY and CHANGE REFERENCE DATA carry PINs, PUT DATA key
// parts; of those only the length is kept.
struct SentCommand {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    std::size_t length = 0;
    bytes data;
};

// The virtual card's handler, noting every command the card library sends.
class SpyHandler : public Vcard::VirtualCardHandler {
public:
    using VirtualCardHandler::VirtualCardHandler;

    ApduResponse Send(const ApduCommand& command) override
    {
        SentCommand sent{command.cla, command.ins, command.p1, command.p2, command.data.size(), {}};
        if (command.ins != 0x20 && command.ins != 0x24 && command.ins != 0xDB)
            sent.data = command.data;
        log.push_back(std::move(sent));
        if (!onTheWay)
            return VirtualCardHandler::Send(command);
        // What happens to the command between the library and the card.
        ApduCommand altered = command;
        onTheWay(altered);
        return VirtualCardHandler::Send(altered);
    }

    void Clear()
    {
        log.clear();
        ResetApduCount();
    }

    std::vector<SentCommand> log;
    std::function<void(ApduCommand&)> onTheWay;
};

// Every elementary file of the image, parent first, as hex paths below the MF.
inline void CollectFiles(const Vcard::CardFile& folder, const std::string& prefix,
                         std::vector<std::string>& paths)
{
    for (const auto& child : folder.children) {
        const std::string path = prefix + Vcard::HexOf({static_cast<std::uint8_t>(child.fid >> 8),
                                                        static_cast<std::uint8_t>(child.fid)});
        if (child.IsFolder())
            CollectFiles(child, path, paths);
        else
            paths.push_back(path);
    }
}

inline std::vector<std::string> ElementaryFiles(const Vcard::CardImage& image)
{
    std::vector<std::string> paths;
    CollectFiles(image.mf, "", paths);
    return paths;
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
