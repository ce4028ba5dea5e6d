/*
 * Loads the single setting PelInitialPin from section CardActions, from the default configuration
 * path or a given one, keeping it only when Printable accepts it.
 */
#include "manager/operations/CardActionSettings.h"

#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/SettingsSection.h"

#include <algorithm>

using Dov::Ziruvorozo::Terminal::bytes;
using Dov::Ziruvorozo::Terminal::GetConfigurationPath;
using Dov::Ziruvorozo::Terminal::SettingsSection;

namespace {

bool Printable(const bytes& pin)
{
    // Only non-empty values pass, with every byte from 0x21 to 0x7E; a space, tab or non-ASCII
    // byte rejects the whole value.
    return !pin.empty() && std::all_of(pin.begin(), pin.end(), [](std::uint8_t c) { return c > ' ' && c < 0x7F; });
}

} // namespace

CardActionSettings::CardActionSettings()
    : CardActionSettings(GetConfigurationPath())
{
}

CardActionSettings::CardActionSettings(const std::string& path)
    : PelInitialPin(
          SettingsSection(path, "CardActions", "Invalid setting ").Secret("PelInitialPin", "000000", Printable))
{
}
