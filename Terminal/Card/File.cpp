/*
 * Constructs a card file, passing its path to ComplexCardObject as the object's name.
 */
#include "Terminal/Card/File.h"

namespace Dov::Ziruvorozo::Terminal {

// Data starts empty; only the FCP facts are stored here.
File::File(ICommandHandler& handler, const std::string& path, FileType type, std::uint8_t shortFileIdentifier,
    const bytes& securityAttributes, std::uint16_t size)
    : ComplexCardObject(handler, path), Type(type), ShortFileIdentifier(shortFileIdentifier),
      SecurityAttributes(securityAttributes), Size(size)
{
}

} // namespace Dov::Ziruvorozo::Terminal
