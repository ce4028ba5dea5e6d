#pragma once

#include "Terminal/Card/File.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The serial-number file; its content is kept as read (File::SetData).
class FileSerialNumber : public File {
public:
    FileSerialNumber(ICommandHandler& handler, const std::string& path, FileType type,
        std::uint8_t shortFileIdentifier, const bytes& securityAttributes, std::uint16_t size);
    ~FileSerialNumber() override = default;
};

} // namespace Dov::Ziruvorozo::Terminal
