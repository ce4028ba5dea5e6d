#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// The load-file image of a Java Card package: the components of its CAP file
// (a ZIP archive) concatenated in the order a card loads them:
//     Header, Directory, Import, Applet, Class, Method, StaticField, Export,
//     ConstantPool, RefLocation
// (the descriptor and debug components are not loaded).
//
// Only the archive's local file headers are walked, so every component must
// be stored without compression and with its size in its own header. An
// entry counts for a component when its base name (the part after the last
// '/') begins with the component's file name, in whatever folder it sits;
// several matching entries are all taken, in archive order, and a missing
// component adds nothing.
//
// Failures (TerminalException):
//   -14 "Unable to open CAP file."            the file cannot be opened or read
//   -1  "Unable to load CAP file to memory."  the file is empty
//   -1  "Loaded file is not a CAP file."      no "PK" at the start, no component
//                                             found, or a header, name, extra
//                                             field or entry that runs past the
//                                             end of the file
//   -1  "CAP component is compressed."        a component entry that is not
//                                             stored, or any entry whose sizes
//                                             follow its data
//   -1  "CAP file is too large."              an image over 65535 bytes (the
//                                             load file's length field holds no more)
bytes LoadCap(const std::string& path);

// The same image from the archive's bytes (the -1 failures above).
bytes CapImage(const std::vector<std::uint8_t>& archive);

} // namespace Dov::Ziruvorozo::Terminal
