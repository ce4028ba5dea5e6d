#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// One card family's key pair for its local secure channel.
struct ChannelKeyPair {
    bytes Enc; // channel key A: encryption
    bytes Mac; // channel key B: MAC
};

// The keys with which the card profiles open their local secure channels
// (type 4) and which the blank-card configurations write into the cards:
// section "ChannelKeys" of the module's configuration file, hexadecimal text.
// Every key has a default, so a missing file or entry leaves the system's own
// values in force; an entry that is not a key of the right length is a
// configuration error (-11) naming the entry, never its value (the rules of
// SettingsSection). The keys are bytes, which wipe themselves; the file is
// read where a channel is opened or a card is configured, and the object
// lives only as long as that step, so no key stays in the process once no
// step needs it (and a rewritten file is seen at the next step). A step
// reads the file once for all the keys it uses together, so that a file
// rewritten during the step cannot pair keys of two of its versions.
//
//   [ChannelKeys]
//   DovEidKeyA, DovEidKeyB               16 bytes each (also DovEidHealth..., PelCorporate..., SorCorporate...)
//   Gen2UserEncKey, Gen2UserMacKey       16 or 32 bytes each
class ChannelKeys {
public:
    // From GetConfigurationPath() as it stands.
    ChannelKeys();
    explicit ChannelKeys(const std::string& path);
    ChannelKeys(const ChannelKeys&) = delete;
    ChannelKeys& operator=(const ChannelKeys&) = delete;

    // First generation: the eID card, the health card and the corporate
    // cards of the Pel and Sor issuers (the Tav cards share Sor's pair).
    ChannelKeyPair DovEid;
    ChannelKeyPair DovEidHealth;
    ChannelKeyPair PelCorporate;
    ChannelKeyPair SorCorporate;
    // Second generation: the user keys of every second-generation profile.
    bytes Gen2UserEnc;
    bytes Gen2UserMac;
};

} // namespace Dov::Ziruvorozo::Terminal
