#pragma once

// Readings of what a configuration sent, from the recorded wire text.

#include "tests/Terminal/Profiles/Configuration/RecordingHandler.h"

#include <optional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {

// The data of a short or extended command's wire text (after its Lc).
inline std::string CommandData(const std::string& wire)
{
    if (wire.size() <= 10)
        return {};
    const bool extended = wire.compare(8, 2, "00") == 0 && wire.size() > 16;
    const std::size_t start = extended ? 14 : 10;
    return wire.substr(start, wire.size() - start - 2);
}

// The data of every PUT DATA, in order.
inline std::vector<std::string> PutDataSent(const RecordingHandler& handler)
{
    std::vector<std::string> out;
    for (const auto& command : handler.LogicalHex())
        if (command.compare(0, 8, "00DB3FFF") == 0)
            out.push_back(CommandData(command));
    return out;
}

// Whether a PUT DATA for the object (e.g. "BF8102", "BFA001") was sent with
// `part` somewhere in its data.
inline bool PutDataFor(const RecordingHandler& handler, const std::string& object, const std::string& part = "")
{
    for (const auto& data : PutDataSent(handler))
        if (data.find(object) != std::string::npos && data.find(part) != std::string::npos)
            return true;
    return false;
}

// Everything UPDATE BINARY wrote into the file with this path, or nothing
// when it was never written. The file written is the one selected last: by
// path from the MF, or made by CREATE FILE in the folder selected.
inline std::optional<std::string> WrittenContent(const RecordingHandler& handler, const std::string& path)
{
    std::string selected;
    std::optional<std::string> content;
    for (const auto& command : handler.LogicalHex()) {
        if (command.compare(0, 8, "00A4000C") == 0) {
            selected.clear();
        } else if (command.compare(0, 8, "00A40904") == 0) {
            selected = CommandData(command);
        } else if (command.compare(0, 8, "00E00000") == 0) {
            const std::string fcp = CommandData(command);
            const std::size_t fid = fcp.find("8302");
            if (fid != std::string::npos)
                selected += fcp.substr(fid + 4, 4);
        } else if (command.compare(0, 4, "00D6") == 0 && selected == path) {
            content = content.value_or("") + CommandData(command);
        }
    }
    return content;
}

// The FCP of the CREATE FILE for the file identifier (last four digits of its path).
inline std::optional<std::string> CreatedFcp(const RecordingHandler& handler, const std::string& fileId)
{
    for (const auto& command : handler.LogicalHex())
        if (command.compare(0, 8, "00E00000") == 0 && command.find("8302" + fileId) != std::string::npos)
            return CommandData(command);
    return std::nullopt;
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
