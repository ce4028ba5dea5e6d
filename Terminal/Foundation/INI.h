#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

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

// Key-value store filled by the INI parser; keys are "section.name", lower-cased.
// Values may be keys (section "ChannelKeys"): they are overwritten before the
// store lets them go.
class IniReader {
public:
    IniReader() = default;
    ~IniReader();
    IniReader(const IniReader&) = default;
    IniReader& operator=(const IniReader&) = default;

    static std::string MakeKey(std::string section, std::string name);
    // The parser's callback; `user` is the IniReader to fill. Always continues.
    static int ValueHandler(void* user, const char* section, const char* name, const char* value);

    // Empties the store and parses the file: 0 success, -1 cannot open,
    // otherwise the number of the first line that failed.
    int Parse(const std::string& path);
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
    std::map<std::string, std::string> values;
};

} // namespace Dov::Ziruvorozo::Terminal
