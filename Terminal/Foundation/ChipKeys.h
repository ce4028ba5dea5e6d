#pragma once

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The keys with which the card manager sets up a blank chip: section
// "ChipKeys" of the program's configuration file, hexadecimal text of 16
// bytes each.
//
//   [ChipKeys]
//   TransportKey     the chip's transport key, with which its root applet is selected
//   CardManagerKey   the initial key, written as all three card-manager keys
//
// Every entry has the system's own value as default, so a missing file or
// entry leaves it in force; an entry that is not a 16-byte key is a
// configuration error (-11) naming the entry, never its value (the rules of
// SettingsSection). The texts are wiped when the object goes.
class ChipKeys {
public:
    // From GetConfigurationPath() as it stands, for every set-up.
    ChipKeys();
    explicit ChipKeys(const std::string& path);
    ~ChipKeys();
    ChipKeys(const ChipKeys&) = delete;
    ChipKeys& operator=(const ChipKeys&) = delete;

    std::string TransportKey;
    std::string CardManagerKey;
};

} // namespace Dov::Ziruvorozo::Terminal
