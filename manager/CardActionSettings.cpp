/*
 * Reads the card action settings from an INI file, by default the module's path and name with
 * ".cfg" appended, and keeps PelInitialPin. A malformed file, or a PIN that is empty or not
 * printable, makes the constructor throw.
 */
#include "manager/CardActionSettings.h"

#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/TerminalException.h"

#include <algorithm>

using Dov::Ziruvorozo::Terminal::ErrorCode;
using Dov::Ziruvorozo::Terminal::GetDllPathAndName;
using Dov::Ziruvorozo::Terminal::IniReader;
using Dov::Ziruvorozo::Terminal::TerminalException;
using Dov::Ziruvorozo::Terminal::WipeSecret;

namespace {

constexpr char Section[] = "CardActions";
constexpr char DefaultPelInitialPin[] = "000000";

bool Printable(const std::string& text)
{
    // Only visible ASCII passes: blanks, control characters and bytes from 0x7F up all fail,
    // whether char is signed or not.
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

} // namespace

CardActionSettings::CardActionSettings()
    : CardActionSettings(GetDllPathAndName() + ".cfg")
{
}

CardActionSettings::CardActionSettings(const std::string& path)
{
    IniReader reader;
    const int result = reader.Parse(path);
    if (result > 0)
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "Invalid configuration at line " + std::to_string(result));
    // A file that cannot be read leaves the default in force.
    std::string pin = reader.GetString(Section, "PelInitialPin", DefaultPelInitialPin);
    const bool usable = !pin.empty() && Printable(pin);
    if (usable)
        PelInitialPin.assign(pin.begin(), pin.end());
    // The local copy is wiped on both paths, before the throw.
    WipeSecret(pin);
    if (!usable)
        throw TerminalException(ErrorCode::InvalidConfiguration, "Invalid setting PelInitialPin.");
}
