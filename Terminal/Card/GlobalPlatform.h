#pragma once

#include "Terminal/Apdu/ICommandHandler.h"
#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// P1 of INSTALL [for install]: which steps of an applet's installation the
// command asks for.
enum class InstallParameter : std::uint8_t {
    InstallAndMakeSelectable = 0x0C,
};

// Loads the package of a CAP file into the card's issuer security domain
// (A000000151000000): reads the load-file image (LoadCap), then sends
// INSTALL [for load] (80 E6 02 00) for `packageAid` (hexadecimal text) and
// the load file data block (C4, BER length, image) in LOAD commands
// (80 E8), each as large as the handler's GetMaxDataLength allows, numbered
// from 0 in P2, the last with P1 80. A CAP file that cannot be read fails
// before anything is sent (see LoadCap); a refusal by the card raises -5 with
// its status word, and the commands the card accepted before stay accepted.
void LoadApplet(ICommandHandler& handler, const std::string& capPath, const std::string& packageAid);
// The same for an image read beforehand.
void LoadApplet(ICommandHandler& handler, const bytes& image, const std::string& packageAid);

// INSTALL [for install] (80 E6, P1 = `parameter`, P2 00) of an applet
// instance: package, applet and instance AID, privileges, install parameters
// and install token, each as one length byte and its bytes (an absent token
// is the single byte 00). A field over 255 bytes is refused with -4 before
// anything is sent; a refusal by the card raises -5 with its status word.
void Install(ICommandHandler& handler, InstallParameter parameter, const bytes& packageAid, const bytes& appletAid,
             const bytes& instanceAid, const bytes& privileges, const bytes& installParameters,
             const std::optional<bytes>& installToken);

} // namespace Dov::Ziruvorozo::Terminal
