#pragma once

#include <cstdint>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// How to reach the remote card-authentication service: section "CasService"
// of the module's configuration file, plus "Cms". Read once per process.
class Config {
public:
    static const Config& Instance();

    // Loads GetDllPathAndName() + ".cfg"; on failure retries once without the
    // path's last product word, and when there is none keeps what was read.
    Config();
    // The same rule from a given configuration path.
    explicit Config(const std::string& path);

    void Load(std::string path);

    // `path` without its last "Kestrona"; empty when it holds none.
    static std::string PathWithoutProductWord(const std::string& path);

    std::string HostName;
    std::int64_t Port = 0;
    bool UseSsl = false;
    std::string SslCaCertificate;
    std::string CmsSslCaCertificate;
};

// The same settings from section "CasServicePel" for the Pel corporate cards;
// every load failure reaches the caller.
class ConfigPel {
public:
    static const ConfigPel& Instance();

    ConfigPel();
    explicit ConfigPel(const std::string& path);

    void Load(std::string path);

    std::string HostName;
    std::int64_t Port = 0;
    bool UseSsl = false;
    std::string SslCaCertificate;
    std::string CmsSslCaCertificate;
};

} // namespace Dov::Ziruvorozo::Terminal
