/*
 * Loads the card-authentication service settings into Config (section CasService) and ConfigPel
 * (section CasServicePel) through one template. That template parses the file and stores each
 * field in turn. A missing file, a parse error, an empty host name or a zero port raises
 * InvalidConfiguration. Each class has a process-wide instance built on first use. Only Config
 * retries with a path that has the product word removed.
 */
#include "Terminal/Foundation/Config.h"

#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Constant-initialised: a settings object may be built during another file's
// static initialisation.
constexpr char productWord[] = "Kestrona";
// The length without the terminating NUL, which is what erase must remove.
constexpr std::size_t productWordLength = sizeof productWord - 1;

[[noreturn]] void Invalid(const std::string& message)
{
    throw TerminalException(ErrorCode::InvalidConfiguration, message);
}

// Relative names live next to the module; an absolute path stands as given.
std::string CaPath(const std::string& value)
{
    if (!value.empty() && value.front() == '/')
        return value;
    return GetDllPath() + value;
}

// Fields are stored as soon as they are read, so a failed load keeps the
// ones before the failure.
template <typename Settings>
void LoadSettings(Settings& settings, const std::string& path, const std::string& section)
{
    IniReader reader;
    const int result = reader.Parse(path);
    // A result of -1 or any other negative value is reported as not found, and a positive result
    // is the line of the parse error.
    if (result == -1)
        Invalid("Configuration not found");
    if (result > 0)
        Invalid("Invalid configuration at line " + std::to_string(result));
    if (result < 0)
        Invalid("Configuration not found");

    settings.HostName = reader.GetString(section, "HostName", std::string());
    if (settings.HostName.empty())
        Invalid("HostName is required");

    settings.Port = reader.GetLong(section, "Port", 0);
    if (settings.Port == 0)
        Invalid("Port is required");

    settings.UseSsl = reader.GetBool(section, "UseSsl", false);
    settings.SslCaCertificate = CaPath(reader.GetString(section, "SslCaCertificate", "cacert.pem"));
    // This always comes from section Cms, whatever section was given, so ConfigPel reads the same
    // entry as Config.
    settings.CmsSslCaCertificate = CaPath(reader.GetString("Cms", "CmsSslCaCertificate", "cacert.pem"));
}

} // namespace

const Config& Config::Instance()
{
    // The instance is built on the first call. If its constructor throws, a later call tries to
    // build it again.
    static const Config instance;
    return instance;
}

Config::Config() : Config(GetConfigurationPath())
{
}

Config::Config(const std::string& path)
{
    try {
        Load(path);
        // Any failure of the first load is swallowed, and the fields it stored before failing
        // remain.
        return;
    } catch (...) {
    }
    const std::string second = PathWithoutProductWord(path);
    // When the path has no product word, the values from the failed first load stand. A failure of
    // the second load reaches the caller.
    if (!second.empty())
        Load(second);
}

void Config::Load(std::string path)
{
    LoadSettings(*this, path, "CasService");
}

std::string Config::PathWithoutProductWord(const std::string& path)
{
    // Only the last occurrence is removed. For example, with word W, "aW/W.cfg" becomes "aW/.cfg".
    const std::size_t pos = path.rfind(productWord);
    if (pos == std::string::npos)
        return std::string();
    std::string result = path;
    result.erase(pos, productWordLength);
    return result;
}

const ConfigPel& ConfigPel::Instance()
{
    static const ConfigPel instance;
    return instance;
}

ConfigPel::ConfigPel() : ConfigPel(GetConfigurationPath())
{
}

ConfigPel::ConfigPel(const std::string& path)
{
    Load(path);
}

void ConfigPel::Load(std::string path)
{
    LoadSettings(*this, path, "CasServicePel");
}

} // namespace Dov::Ziruvorozo::Terminal
