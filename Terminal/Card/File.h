#pragma once

#include "Terminal/Card/ComplexCardObject.h"
#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The file descriptor byte of the FCP (tag 82). The library itself only makes
// transparent working EFs; a file read with its FCP keeps the card's byte.
enum class FileType : std::uint8_t {
    TransparentEF = 1,
};

// A card file: its path (the object's name), FCP facts and content.
class File : public ComplexCardObject {
public:
    File(ICommandHandler& handler, const std::string& path, FileType type, std::uint8_t shortFileIdentifier,
        const bytes& securityAttributes, std::uint16_t size);
    ~File() override = default;

    FileType GetType() const { return Type; }
    std::uint8_t GetShortFileIdentifier() const { return ShortFileIdentifier; }
    const bytes& GetSecurityAttributes() const { return SecurityAttributes; }
    std::uint16_t GetSize() const { return Size; }

    const bytes& GetData() const { return Data; }
    // Replaces the content as it is. The records hide this with their own
    // SetData, which parses the content into fields.
    void SetData(const bytes& data) { Data = data; }

private:
    FileType Type;
    std::uint8_t ShortFileIdentifier;
    bytes SecurityAttributes;
    std::uint16_t Size;
    bytes Data;
};

} // namespace Dov::Ziruvorozo::Terminal
