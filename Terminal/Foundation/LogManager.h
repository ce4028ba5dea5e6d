#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/Timer.h"

namespace Dov::Ziruvorozo::Terminal {

// Owns every logger of the process and applies the "Log" and "LogBackends"
// sections of the configuration file (the module's path + ".cfg") to them.
class LogManager {
public:
    // Made (and the configuration read) on the first call; a failed
    // construction propagates and the next call tries again.
    static LogManager& Instance();

    // For static initialisers: the named logger, never throws. A logger whose
    // settings cannot be applied stays off until a later read succeeds; when
    // no manager can be made at all (unreadable configuration), the logger is
    // an unmanaged one that stays off for the life of the process.
    static Log* Logger(const std::string& name) noexcept;

    // The logger of that name, created and initialised on first request.
    Log* GetLogger(const std::string& name);
    // (Re)applies the current configuration to one logger.
    void InitializeLogger(Log* logger);
    // Reads the configuration file if it changed, applies it to every logger
    // and starts monitoring when enabled.
    void Initialize();

    // Reads `path` instead of the file beside the module from now on (tests,
    // tools). A missing file falls back to the module's own.
    void UseConfiguration(const std::string& path);

    std::string ConfigurationPath() const;
    bool IsMonitoringEnabled() const;
    std::int32_t MonitoringInterval() const;

    ~LogManager();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

private:
    LogManager();

    std::map<std::string, Log*> loggers;
    mutable std::recursive_mutex lock;
    // The "Log" and "LogBackends" entries of the configuration, nothing else.
    IniReader reader;
    std::string configurationPath;
    // Nanoseconds, so two changes within one second are both seen.
    std::int64_t modificationTime = 0;
    bool monitoringEnabled = false;
    std::int32_t monitoringInterval = 1000;
    bool monitorConnected = false;
    // Last member: destroyed first, waiting for a re-read in progress.
    Timer timer{1000};
};

} // namespace Dov::Ziruvorozo::Terminal
