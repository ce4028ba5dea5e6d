#pragma once

#include "Terminal/Card/File.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The picture record: one element with tag 02.
class FilePicture : public File {
public:
    FilePicture(ICommandHandler& handler, const std::string& path, FileType type, std::uint8_t shortFileIdentifier,
        const bytes& securityAttributes, std::uint16_t size);
    ~FilePicture() override = default;

    // Takes the picture from a file's content and re-encodes Data; malformed
    // content raises -4.
    void SetData(const bytes& content);
    void SerializeData();

    const bytes& GetPicture() const { return Picture; }
    // Stores the picture only; call SerializeData before writing the file.
    void SetPicture(const bytes& picture) { Picture = picture; }

private:
    bytes Picture;
};

} // namespace Dov::Ziruvorozo::Terminal
