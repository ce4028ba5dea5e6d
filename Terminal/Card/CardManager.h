#pragma once

#include "Terminal/Card/ComplexCardObject.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The card's applet-management object: the chip's boot loader and card
// manager, reached through the card's own command path (secure messaging,
// GET RESPONSE and the status-word check of the card). The card-manager
// program sets up blank chips and installs the applet with it.
class CardManager : public ComplexCardObject {
public:
    CardManager(ICommandHandler& handler, const std::string& name);
    ~CardManager() override = default;

    // Sets up a blank chip's boot loader, all values as hexadecimal text:
    // selects the root applet with the transport key, boots the chip, writes
    // the three card-manager keys (16 bytes each) to C0 05 B6, C0 05 E6 and
    // C0 06 16, then each non-empty value of the answer to reset (first byte
    // and the rest to the two addresses of its pair: cold IO bytes C0 02 FA/FB,
    // warm IO bytes C0 03 1D/1E, cold historical bytes C0 03 0A/0B, warm
    // historical bytes C0 03 2D/2E), protects the chip and, with `fuse`,
    // fuses it. The historical bytes begin with their count.
    //
    // Refused before anything is sent: an empty transport key or card-manager
    // key (-4 "All required parameters not sent"), a card-manager key that is
    // not 32 characters long (-4 "Wrong key size"), a value that is not
    // hexadecimal text (-4). The chip's refusals are those of Select, Write and
    // the card's Send; whatever the chip took before a failure stays written.
    // The keys reach no log line.
    void InitializeChip(const std::string& transportKey, const std::string& cardManagerKey1,
                        const std::string& cardManagerKey2, const std::string& cardManagerKey3,
                        const std::string& coldHistoricalBytes, const std::string& warmHistoricalBytes,
                        const std::string& coldIoBytes, const std::string& warmIoBytes, bool fuse);

    // INSTALL [for install and make selectable] of an applet instance (AIDs
    // as hexadecimal text) with privileges 04, install parameters C9 00 and
    // no install token.
    void InstallApplet(const std::string& packageAid, const std::string& appletAid, const std::string& instanceAid);
};

} // namespace Dov::Ziruvorozo::Terminal
