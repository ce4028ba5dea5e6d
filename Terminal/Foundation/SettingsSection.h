#pragma once

#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Foundation/SettingsFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// What a settings class makes of a configuration file that cannot be read.
enum class UnreadableFile {
    Defaults, // no entries: every entry takes its default
    Refused,  // a configuration error, for a reader that must not run on defaults alone
};

// One section of the configuration file, read by the rules every settings
// class shares:
// - a file that does not parse is a configuration error (-11) "Invalid
//   configuration at line N", N its first bad line; a file that cannot be
//   read holds no entries, or with UnreadableFile::Refused is the same error
//   with N = -1;
// - an absent entry takes its default;
// - an entry that its setting cannot take is a configuration error (-11) in
//   the section's own words, `refusal` followed by the entry's name and ".",
//   never showing the value; numbers are read as the INI reader reads them
//   (a text that is no number counts as absent), so only shaped values such
//   as keys and PINs can be refused;
// - keys and PINs come back as bytes, which wipe themselves, and every text
//   they were read from is wiped.
class SettingsSection {
public:
    // Whether a value of a shaped entry is one its setting takes.
    using Fits = std::function<bool(const bytes&)>;

    // The section `name` of the file at `path` as it stands now.
    SettingsSection(const std::string& path, std::string name, std::string refusal = std::string(),
                    UnreadableFile unreadable = UnreadableFile::Defaults);
    // The section `name` of a file already read.
    SettingsSection(std::shared_ptr<const SettingsFile> file, std::string name, std::string refusal = std::string(),
                    UnreadableFile unreadable = UnreadableFile::Defaults);

    // A value as it stands (an address, a file name).
    std::string Text(const std::string& entry, const std::string& defaultValue) const;
    std::int64_t Number(const std::string& entry, std::int64_t defaultValue) const;
    // Hexadecimal text as bytes (a key); refused when it is not hexadecimal
    // or does not fit.
    bytes Hex(const std::string& entry, const std::string& defaultHex, const Fits& fits) const;
    // The text itself as bytes (a PIN); refused when it does not fit.
    bytes Secret(const std::string& entry, const std::string& defaultText, const Fits& fits) const;

    // Refuses the entry by the rule above, for checks of the setting's own.
    [[noreturn]] void Refuse(const std::string& entry) const;

    // Fits a value of `minimum` to `maximum` bytes.
    static Fits LengthWithin(std::size_t minimum, std::size_t maximum);

private:
    std::shared_ptr<const SettingsFile> file;
    std::string name;
    std::string refusal;
};

} // namespace Dov::Ziruvorozo::Terminal
