#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <string>

// The card manager's settings of the pending card actions: section
// "CardActions" of its configuration file (the program's path + ".cfg").
//
//   [CardActions]
//   PelInitialPin    the identification PIN that an unlock gives a Pel
//                    corporate card back (printable ASCII; default "000000")
//
// A missing file or entry leaves the default in force; a file that does not
// parse, or an entry that is not printable ASCII, is a configuration error
// (-11) that names the entry, never its value (the rules of SettingsSection).
class CardActionSettings {
public:
    CardActionSettings();
    explicit CardActionSettings(const std::string& path);
    CardActionSettings(const CardActionSettings&) = delete;
    CardActionSettings& operator=(const CardActionSettings&) = delete;

    // Wiped when released (the library's byte string).
    Dov::Ziruvorozo::Terminal::bytes PelInitialPin;
};
