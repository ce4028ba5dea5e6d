/*
 * Only forwards construction to File; the serial-number file adds no parsing or encoding of its
 * own.
 */
#include "Terminal/Card/FileSerialNumber.h"

namespace Dov::Ziruvorozo::Terminal {

FileSerialNumber::FileSerialNumber(ICommandHandler& handler, const std::string& path, FileType type,
    std::uint8_t shortFileIdentifier, const bytes& securityAttributes, std::uint16_t size)
    : File(handler, path, type, shortFileIdentifier, securityAttributes, size)
{
}

} // namespace Dov::Ziruvorozo::Terminal
