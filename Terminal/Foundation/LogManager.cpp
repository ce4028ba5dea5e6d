#include "Terminal/Foundation/LogManager.h"

#include <sys/stat.h>

#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "Terminal/Foundation/ForkLocks.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Loggers are handed out as raw pointers kept in statics all over the
// library, so they must outlive the manager; this list keeps them reachable.
std::mutex& RetainedLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// Guards the loggers made when no manager can be made.
std::mutex& OrphansLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// The manager's lock while the manager exists (it is made on first use).
std::atomic<std::recursive_mutex*> _managerLock{nullptr};

// The manager's lock comes first: loggers are retained and their files opened
// under it. Each is held only for a moment (a configuration read at most).
void TakeManagerBeforeFork()
{
    if (std::recursive_mutex* lock = _managerLock.load())
        lock->lock();
}

void ReleaseManagerAfterFork()
{
    if (std::recursive_mutex* lock = _managerLock.load())
        lock->unlock();
}

// The child's thread is not the one that took the lock: a new one in its place.
void RenewManagerAfterFork()
{
    if (std::recursive_mutex* lock = _managerLock.load())
        new (lock) std::recursive_mutex;
}

void TakeListsBeforeFork()
{
    RetainedLock().lock();
    OrphansLock().lock();
}

void ReleaseListsAfterFork()
{
    OrphansLock().unlock();
    RetainedLock().unlock();
}

const bool _forkGuarded =
    (ForkLocks::Guard(ForkLocks::Rank::LogManager, &TakeManagerBeforeFork, &ReleaseManagerAfterFork,
                      &RenewManagerAfterFork),
     ForkLocks::Guard(ForkLocks::Rank::LoggerLists, &TakeListsBeforeFork, &ReleaseListsAfterFork), true);

void Retain(Log* logger)
{
    static auto* retained = new std::vector<Log*>;
    std::lock_guard<std::mutex> guard(RetainedLock());
    retained->push_back(logger);
}

// Modification time in nanoseconds; 0 when the file cannot be stat'ed,
// negative for a time before the epoch.
std::int64_t ModificationTime(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return 0;
    const std::int64_t seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    if (seconds < 0)
        return -1;
    constexpr std::int64_t billion = 1000000000;
    if (seconds > std::numeric_limits<std::int64_t>::max() / billion - 1)
        return seconds;
    return seconds * billion + static_cast<std::int64_t>(info.st_mtim.tv_nsec);
}

// The manager needs its own two sections only; the rest of the file (keys,
// PINs) it never holds.
IniReader LogSettings()
{
    return IniReader({"Log", "LogBackends"});
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

LogManager::LogManager() : reader(LogSettings())
{
    _managerLock = &lock;
    try {
        Initialize();
    } catch (...) {
        _managerLock = nullptr;
        throw;
    }
}

LogManager::~LogManager()
{
    _managerLock = nullptr;
}

LogManager& LogManager::Instance()
{
    static LogManager instance;
    return instance;
}

Log* LogManager::Logger(const std::string& name) noexcept
{
    try {
        return Instance().GetLogger(name);
    } catch (...) {
    }
    try {
        // The logger's own settings failed; it is in the map, writing nothing.
        LogManager& manager = Instance();
        std::lock_guard<std::recursive_mutex> guard(manager.lock);
        const auto it = manager.loggers.find(name);
        if (it != manager.loggers.end())
            return it->second;
    } catch (...) {
    }
    // No manager could be made (unreadable configuration): a logger that stays off.
    static auto* orphans = new std::map<std::string, Log*>;
    std::lock_guard<std::mutex> guard(OrphansLock());
    Log*& orphan = (*orphans)[name];
    if (orphan == nullptr)
        orphan = new Log(name);
    return orphan;
}

Log* LogManager::GetLogger(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const auto it = loggers.find(name);
    if (it != loggers.end())
        return it->second;
    Log* logger = new Log(name);
    Retain(logger);
    loggers.emplace(name, logger);
    InitializeLogger(logger);
    return logger;
}

void LogManager::InitializeLogger(Log* logger)
{
    if (logger == nullptr)
        throw TerminalException(ErrorCode::InvalidArgument, "Logger is required");
    std::lock_guard<std::recursive_mutex> guard(lock);
    logger->Init(reader);
    logger->Append(LogLevel::Debug, "Log " + logger->Name() + " initialized");
}

void LogManager::Initialize()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (configurationPath.empty() || !IsRegularFile(configurationPath))
        configurationPath = GetConfigurationPath();

    const std::int64_t modified = ModificationTime(configurationPath);
    if (modified < 0 || modified == modificationTime)
        return;
    modificationTime = modified;

    // Parsed aside: a broken file leaves the last good configuration in force,
    // also for loggers created later.
    IniReader fresh = LogSettings();
    const int result = fresh.Parse(configurationPath);
    if (result == -1)
        throw TerminalException(ErrorCode::InvalidConfiguration, "Unable to read configuration.");
    if (result > 0)
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "Invalid log configuration at line " + std::to_string(result));
    reader = std::move(fresh);

    monitoringEnabled = reader.GetBool("Log", "IsMonitoringEnabled", false);
    monitoringInterval = static_cast<std::int32_t>(reader.GetLong("Log", "MonitoringInterval", 3000));

    // One logger that cannot open its file must not keep the others on their
    // old settings: all are applied, the first failure is reported after.
    std::exception_ptr firstFailure;
    for (const auto& entry : loggers) {
        try {
            InitializeLogger(entry.second);
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }

    if (monitoringEnabled) {
        if (!monitorConnected) {
            timer.Tick.connect([this] { Initialize(); });
            monitorConnected = true;
        }
        timer.Start();
    }

    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

void LogManager::UseConfiguration(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    configurationPath = path;
    modificationTime = 0;
    Initialize();
}

std::string LogManager::ConfigurationPath() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return configurationPath;
}

bool LogManager::IsMonitoringEnabled() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return monitoringEnabled;
}

std::int32_t LogManager::MonitoringInterval() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return monitoringInterval;
}

} // namespace Dov::Ziruvorozo::Terminal
