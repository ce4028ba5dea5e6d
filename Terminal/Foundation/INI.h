#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// Absolute path of the module holding this code, cut before the application
// bundle directory ("Foo.app/") when it sits in one; empty when unknown.
std::string GetDllPathAndName();
// Directory of GetDllPathAndName(), with its trailing '/'.
std::string GetDllPath();
// The deliverable's configuration file: GetDllPathAndName() with ".cfg" appended.
std::string GetConfigurationPath();

// The bundle cut of GetDllPathAndName on a given path: only a path component
// ending in ".app" counts, and the last such component is cut off.
std::string CutBeforeAppBundle(const std::string& path);
// Text up to and including the last '/'; raises -1 when there is none.
std::string DirectoryOf(const std::string& path);

// The whole file at `path`, read straight into wiping memory, never through
// a stdio buffer that would free a copy of its keys unwiped; none when it
// cannot be opened. A read that fails ends the text there (a directory reads
// as an empty file).
std::optional<bytes> ReadSecretFile(const std::string& path);

// Key-value store filled by the INI parser; keys are "section.name", lower-cased.
// Values may be keys and PINs (sections "ChannelKeys", "ChipKeys", ...): the
// store wipes every value it drops, when it is cleared, reassigned or
// destroyed, and it cannot be copied, so no copy escapes that rule.
class IniReader {
public:
    IniReader() = default;
    // A store of these sections' entries only (names in any case): a reader
    // that needs a few settings then holds none of the file's other values.
    explicit IniReader(std::vector<std::string> sections);
    ~IniReader();
    IniReader(IniReader&& other) noexcept;
    IniReader& operator=(IniReader&& other) noexcept;
    IniReader(const IniReader&) = delete;
    IniReader& operator=(const IniReader&) = delete;

    static std::string MakeKey(std::string section, std::string name);
    // The parser's callback; `user` is the IniReader to fill. Always continues.
    static int ValueHandler(void* user, const char* section, const char* name, const char* value);

    // Empties the store and parses the file: 0 success, -1 cannot open,
    // otherwise the number of the first line that failed.
    int Parse(const std::string& path);
    // Empties the store and parses `content` as a file's text: 0 success,
    // otherwise the number of the first line that failed (the lines after it
    // are parsed all the same). The parser's line buffer is wiped after it.
    int ParseContent(const bytes& content);
    void Clear();

    std::string GetString(std::string section, std::string name, std::string defaultValue) const;
    std::int64_t GetLong(std::string section, std::string name, std::int64_t defaultValue) const;
    bool GetBool(std::string section, std::string name, bool defaultValue) const;
    // The value read as hexadecimal text (`defaultHex` when the entry is
    // absent); none when it is not hexadecimal. The text is wiped after use:
    // such values are keys.
    std::optional<bytes> GetHex(std::string section, std::string name, const std::string& defaultHex) const;

    const std::map<std::string, std::string>& Values() const { return values; }

private:
    bool Keeps(const char* section) const;

    std::map<std::string, std::string> values;
    // Lower-cased; none keeps every section. Never changed once made, so a
    // move shares it: the reader moved from goes on keeping to the same
    // sections, and no allocation is needed that could fail in a move.
    std::shared_ptr<const std::vector<std::string>> sections;
};

} // namespace Dov::Ziruvorozo::Terminal
