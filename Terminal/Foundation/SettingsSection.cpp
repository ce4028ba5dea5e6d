/*
 * Reads one named section of a shared SettingsFile parse. The constructors check the parse result
 * once, and the accessors then read through the file's IniReader under the section name. Shaped
 * values (keys, PINs) must also pass a Fits predicate, or Refuse throws with the section's refusal
 * text.
 */
#include "Terminal/Foundation/SettingsSection.h"

#include "Terminal/Foundation/TerminalException.h"

#include <openssl/crypto.h>

#include <optional>

namespace Dov::Ziruvorozo::Terminal {

SettingsSection::SettingsSection(const std::string& path, std::string name, std::string refusal,
                                 UnreadableFile unreadable)
    : SettingsSection(SettingsFile::Read(path), std::move(name), std::move(refusal), unreadable)
{
}

SettingsSection::SettingsSection(std::shared_ptr<const SettingsFile> file, std::string name, std::string refusal,
                                 UnreadableFile unreadable)
    : file(std::move(file)), name(std::move(name)), refusal(std::move(refusal))
{
    const int result = this->file->Result();
    if (result > 0 || (result < 0 && unreadable == UnreadableFile::Refused))
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "Invalid configuration at line " + std::to_string(result));
}

std::string SettingsSection::Text(const std::string& entry, const std::string& defaultValue) const
{
    return file->Entries().GetString(name, entry, defaultValue);
}

std::int64_t SettingsSection::Number(const std::string& entry, std::int64_t defaultValue) const
{
    return file->Entries().GetLong(name, entry, defaultValue);
}

bytes SettingsSection::Hex(const std::string& entry, const std::string& defaultHex, const Fits& fits) const
{
    std::optional<bytes> value = file->Entries().GetHex(name, entry, defaultHex);
    // GetHex yields none for non-hexadecimal text; Refuse never returns, so the move below only
    // sees a present value.
    if (!value || !fits(*value))
        Refuse(entry);
    return std::move(*value);
}

bytes SettingsSection::Secret(const std::string& entry, const std::string& defaultText, const Fits& fits) const
{
    // The text is copied into self-wiping bytes, and the std::string copy is wiped at once so the
    // secret is not left in freed string memory.
    std::string text = file->Entries().GetString(name, entry, defaultText);
    bytes value(text.begin(), text.end());
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
    if (!fits(value))
        Refuse(entry);
    return value;
}

void SettingsSection::Refuse(const std::string& entry) const
{
    throw TerminalException(ErrorCode::InvalidConfiguration, refusal + entry + ".");
}

SettingsSection::Fits SettingsSection::LengthWithin(std::size_t minimum, std::size_t maximum)
{
    // Bounds are captured by value, so the predicate outlives this call; LengthWithin(4, 12)
    // rejects a 3-byte PIN.
    return [minimum, maximum](const bytes& value) { return value.size() >= minimum && value.size() <= maximum; };
}

} // namespace Dov::Ziruvorozo::Terminal
