#include "Terminal/Foundation/INI.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <ini.h>
#include <openssl/crypto.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ExecutablePath()
{
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The loader names the main program by its argv[0], which is relative or a
// bare name when started from a shell; the configuration must not follow the
// caller's working directory.
std::string ModuleFile(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return std::string();
    std::string name;
    if (map != nullptr && (map->l_name == nullptr || map->l_name[0] == '\0'))
        name = ExecutablePath();
    else if (info.dli_fname != nullptr)
        name = info.dli_fname;
    if (!name.empty() && name.front() != '/') {
        if (char* resolved = realpath(name.c_str(), nullptr)) {
            name = resolved;
            std::free(resolved);
        }
    }
    return name;
}

struct Cursor {
    const bytes& content;
    std::size_t at;
};

// The parser's reader over the bytes, line by line as fgets hands out a file:
// at most size - 1 bytes, through the first newline, zero bytes included.
// At the end it wipes the parser's line buffer, which would otherwise keep
// the file's last line (a key, often) on the stack or in a freed block.
char* NextLine(char* line, int size, void* stream)
{
    auto* cursor = static_cast<Cursor*>(stream);
    const bytes& content = cursor->content;
    if (size < 1)
        return nullptr;
    if (cursor->at >= content.size()) {
        OPENSSL_cleanse(line, static_cast<std::size_t>(size));
        return nullptr;
    }
    int length = 0;
    while (length + 1 < size && cursor->at < content.size()) {
        const char c = static_cast<char>(content[cursor->at++]);
        line[length++] = c;
        if (c == '\n')
            break;
    }
    line[length] = '\0';
    return line;
}

} // namespace

std::optional<bytes> ReadSecretFile(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<bytes> content(std::in_place);
    std::size_t used = 0;
    for (;;) {
        // Grown by the wiping allocator: the shorter buffer is wiped as it goes.
        if (used == content->size())
            content->resize(used < 4096 ? 4096 : 2 * used);
        const ssize_t got = ::read(descriptor, content->data() + used, content->size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    ::close(descriptor);
    content->resize(used);
    return content;
}

std::string CutBeforeAppBundle(const std::string& path)
{
    // A bundle is a directory "<name>.app" holding the module, so only a whole
    // component counts: "/x/.apps/lib" or "/x/my.appdata/lib" stay whole.
    static const std::string suffix = ".app/";
    std::size_t pos = path.rfind(suffix);
    while (pos != std::string::npos) {
        if (pos > 0 && path[pos - 1] != '/')
            return path.substr(0, pos);
        if (pos == 0)
            break;
        pos = path.rfind(suffix, pos - 1);
    }
    return path;
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        throw TerminalException(ErrorCode::InternalError, "Unexpected file path format.");
    return path.substr(0, slash + 1);
}

std::string GetDllPathAndName()
{
    return CutBeforeAppBundle(ModuleFile(reinterpret_cast<const void*>(&GetDllPathAndName)));
}

std::string GetDllPath()
{
    return DirectoryOf(GetDllPathAndName());
}

std::string GetConfigurationPath()
{
    return GetDllPathAndName() + ".cfg";
}

std::string IniReader::MakeKey(std::string section, std::string name)
{
    return Lower(section + "." + name);
}

IniReader::IniReader(std::vector<std::string> names)
{
    for (std::string& name : names)
        name = Lower(name);
    if (!names.empty())
        sections = std::make_shared<const std::vector<std::string>>(std::move(names));
}

IniReader::~IniReader()
{
    Clear();
}

IniReader::IniReader(IniReader&& other) noexcept : values(std::move(other.values)), sections(other.sections)
{
    other.values.clear();
}

IniReader& IniReader::operator=(IniReader&& other) noexcept
{
    if (this != &other) {
        // The values this store drops may be keys: wiped before they go.
        Clear();
        values = std::move(other.values);
        sections = other.sections;
        other.values.clear();
    }
    return *this;
}

bool IniReader::Keeps(const char* section) const
{
    return !sections || std::find(sections->begin(), sections->end(), Lower(section)) != sections->end();
}

int IniReader::ValueHandler(void* user, const char* section, const char* name, const char* value)
{
    auto* reader = static_cast<IniReader*>(user);
    if (!reader->Keeps(section ? section : ""))
        return 1;
    std::string& stored = reader->values[MakeKey(section ? section : "", name ? name : "")];
    const char* const text = value ? value : "";
    if (stored.empty()) {
        stored = text;
        return 1;
    }
    // A value continued on the next line grows: it is joined in a buffer of
    // its full size, and the shorter one it replaces is wiped before it is
    // freed, as values may be keys.
    std::string joined;
    joined.reserve(stored.size() + 1 + std::strlen(text));
    joined.append(stored).append(1, '\n').append(text);
    OPENSSL_cleanse(&stored[0], stored.size());
    stored.swap(joined);
    return 1;
}

int IniReader::Parse(const std::string& path)
{
    Clear();
    const std::optional<bytes> content = ReadSecretFile(path);
    return content ? ParseContent(*content) : -1;
}

int IniReader::ParseContent(const bytes& content)
{
    Clear();
    Cursor cursor{content, 0};
    return ini_parse_stream(&NextLine, &cursor, &IniReader::ValueHandler, this);
}

void IniReader::Clear()
{
    for (auto& entry : values)
        if (!entry.second.empty())
            OPENSSL_cleanse(&entry.second[0], entry.second.size());
    values.clear();
}

std::string IniReader::GetString(std::string section, std::string name, std::string defaultValue) const
{
    const auto it = values.find(MakeKey(std::move(section), std::move(name)));
    return it != values.end() ? it->second : defaultValue;
}

std::int64_t IniReader::GetLong(std::string section, std::string name, std::int64_t defaultValue) const
{
    const std::string text = GetString(std::move(section), std::move(name), std::string());
    const char* begin = text.c_str();
    char* end = nullptr;
    const long value = std::strtol(begin, &end, 0);
    return end != begin ? static_cast<std::int64_t>(value) : defaultValue;
}

bool IniReader::GetBool(std::string section, std::string name, bool defaultValue) const
{
    const std::string text = Lower(GetString(std::move(section), std::move(name), std::string()));
    if (text == "true" || text == "yes" || text == "on" || text == "1")
        return true;
    if (text == "false" || text == "no" || text == "off" || text == "0")
        return false;
    return defaultValue;
}

std::optional<bytes> IniReader::GetHex(std::string section, std::string name, const std::string& defaultHex) const
{
    std::string text = GetString(std::move(section), std::move(name), defaultHex);
    std::optional<bytes> value(std::in_place);
    try {
        ToByteVector(text, Encoding::Hex, *value);
    } catch (const TerminalException&) {
        value.reset();
    }
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
    return value;
}

} // namespace Dov::Ziruvorozo::Terminal
