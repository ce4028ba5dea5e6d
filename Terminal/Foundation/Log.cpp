#include "Terminal/Foundation/Log.h"

#include <cstdio>
#include <cstring>

#include "Terminal/Foundation/ForkLocks.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/LogKit/LogKit.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

const char* const _processIdentity = "P";
constexpr std::uint32_t _fileFlags = LOGKIT_FILE_F_SHARE_ON_WINDOWS;

// The back end lives as long as the process; loggers may still write from
// other static destructors.
struct KitLifetime {
    KitLifetime() { logkit_init(); }
    ~KitLifetime() { logkit_uninit(); }
} _kit;

// Never destroyed: records must outlive every logger, and loggers are used
// until the very end of the process.
std::mutex& FilesLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<std::shared_ptr<FileInfo>>& FilesList()
{
    static auto* files = new std::vector<std::shared_ptr<FileInfo>>;
    return *files;
}

// The records whose locks the fork handler holds; only the forking thread
// touches it.
std::vector<FileInfo*>& HeldForFork()
{
    static auto* held = new std::vector<FileInfo*>;
    return *held;
}

// Every record's lock, then the list's: a writer holds its record's lock and
// may take the list's under it to reopen its file. Records are never removed,
// so the ones made while the list was let go are the ones past the end of
// what is held.
void TakeBeforeFork()
{
    std::vector<FileInfo*>& held = HeldForFork();
    std::vector<FileInfo*> more;
    FilesLock().lock();
    while (held.size() < FilesList().size()) {
        more.clear();
        for (std::size_t i = held.size(); i < FilesList().size(); ++i)
            more.push_back(FilesList()[i].get());
        FilesLock().unlock();
        for (FileInfo* record : more) {
            record->lock.lock();
            held.push_back(record);
        }
        FilesLock().lock();
    }
}

void ReleaseAfterFork()
{
    FilesLock().unlock();
    std::vector<FileInfo*>& held = HeldForFork();
    for (FileInfo* record : held)
        record->lock.unlock();
    held.clear();
}

const bool _forkGuarded = (ForkLocks::Guard(ForkLocks::Rank::LogFiles, &TakeBeforeFork, &ReleaseAfterFork), true);

std::uint64_t MeasureSize(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr)
        return 0;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    std::fclose(f);
    if (size < 0)
        throw TerminalException(ErrorCode::InvalidConfiguration, "Unable to fetch file size.");
    return static_cast<std::uint64_t>(size);
}

bool CanRead(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    std::fclose(f);
    return true;
}

void CloseHandle(FileInfo& record)
{
    if (void* old = record.handle.exchange(nullptr))
        logkit_file_uninit(old);
}

} // namespace

Log::Log(const std::string& name) : name(name)
{
}

Log::~Log()
{
    if (auto record = std::atomic_load(&file)) {
        std::lock_guard<std::mutex> guard(record->lock);
        CloseHandle(*record);
    }
}

std::vector<std::shared_ptr<FileInfo>> Log::Files()
{
    std::lock_guard<std::mutex> guard(FilesLock());
    return FilesList();
}

void Log::Init(IniReader& reader)
{
    std::string newPath = reader.GetString("LogBackends", name, std::string());
    if (newPath.empty())
        newPath = reader.GetString("LogBackends", "DEFAULT", std::string());
    if (newPath.empty())
        newPath = GetDllPath() + "Logs/Log.txt";
    path = newPath;

    rollingEnabled = reader.GetBool("Log", "IsFileRollingEnabled", false);
    rollCount = reader.GetLong("Log", "FileRollCount", 5);
    // Unsigned: a huge or negative size must not overflow; it just never rolls.
    rollSize = static_cast<std::uint64_t>(reader.GetLong("Log", "FileRollMaxSize", 1024)) * 1024u;
    const bool enable = reader.GetBool("Log", "IsEnabled", false);

    const std::string word = reader.GetString("Log", "LogLevel", "INFO");
    LogLevel newLevel = level.load();
    if (word == "DEBUG")
        newLevel = LogLevel::Debug;
    else if (word == "INFO")
        newLevel = LogLevel::Info;
    else if (word == "WARN")
        newLevel = LogLevel::Warning;
    else if (word == "ERR")
        newLevel = LogLevel::Error;
    else if (word == "CRITICAL")
        newLevel = LogLevel::Critical;
    // The card layers are too chatty at debug level: never below INFO for them.
    if ((name == "Terminal" || name == "WinSCard") && newLevel > LogLevel::Info)
        newLevel = LogLevel::Info;
    level = newLevel;

    // The switch goes on once the file is open, so a writer that sees the
    // logger enabled also finds its file.
    struct Publish {
        std::atomic<bool>& flag;
        bool value;
        ~Publish() { flag = value; }
    } publish{enabled, enable};
    if (enable)
        OpenLogFile();
}

bool Log::IsEnabled(LogLevel at) const
{
    return at <= level.load();
}

void Log::Append(LogLevel at, std::string message) noexcept
{
    try {
        if (!enabled.load(std::memory_order_relaxed) || at > level.load(std::memory_order_relaxed))
            return;
        const std::shared_ptr<FileInfo> record = std::atomic_load(&file);
        if (!record)
            return;

        std::string entry;
        entry.reserve(name.size() + 3 + message.size());
        entry += name;
        entry += " : ";
        entry += message;

        // The handle is tested under the lock only: while another writer rolls
        // the file it is closed for a moment, and this line must wait, not vanish.
        std::lock_guard<std::mutex> guard(record->lock);
        void* handle = record->handle.load();
        if (handle == nullptr)
            return;
        const int written = logkit_file_logEntry(nullptr, handle, static_cast<int>(at), entry.data(), entry.size());
        if (written > 0)
            record->bytesWritten += static_cast<std::uint64_t>(written);
        const std::int64_t count = rollCount.load();
        if (rollingEnabled.load() && count > 0 && record->bytesWritten > rollSize.load())
            RollLogFiles(*record, count);
    } catch (...) {
    }
}

void Log::Append(LogLevel at, const std::string& message, const std::exception& e) noexcept
{
    try {
        if (!enabled.load(std::memory_order_relaxed) || at > level.load(std::memory_order_relaxed))
            return;
        Append(at, message + " " + e.what());
    } catch (...) {
    }
}

void Log::OutputDebug(const std::string&, LogLevel, const std::string&)
{
}

std::string Log::BuildFileName(std::int32_t index) const
{
    return BuildFileName(path, index);
}

std::string Log::BuildFileName(const std::string& path, std::int64_t index)
{
    const std::size_t separator = path.find_last_of("/\\");
    const std::string directory = separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
    const std::string fileName = separator == std::string::npos ? path : path.substr(separator + 1);
    const std::size_t dot = fileName.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);

    std::string result = directory + stem;
    if (index > 0)
        result += std::to_string(index);
    if (!extension.empty())
        result += "." + extension;
    return result;
}

void* Log::OpenToken(std::string tokenPath)
{
    if (tokenPath.empty() || tokenPath.size() > LOGKIT_FILE_NAME_MAX)
        return nullptr;
    int backEndId = 1;
    {
        std::lock_guard<std::mutex> guard(FilesLock());
        backEndId = static_cast<int>(FilesList().size()) + 1;
    }
    LogKitFileInit init;
    logkit_file_getDefaultAppInit(backEndId, &init);
    init.flags = _fileFlags;
    std::memcpy(init.fileName, tokenPath.c_str(), tokenPath.size() + 1);
    void* handle = nullptr;
    if (logkit_file_init(_processIdentity, backEndId, &init, nullptr, &handle) != 0)
        return nullptr;
    return handle;
}

void Log::ReopenRecord(FileInfo& record, bool lockHeld)
{
    std::unique_lock<std::mutex> guard(record.lock, std::defer_lock);
    if (!lockHeld)
        guard.lock();
    CloseHandle(record);
    const std::uint64_t size = MeasureSize(record.path);
    void* handle = OpenToken(record.path);
    if (handle == nullptr)
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "Unable to initialize Log token. Check the logging configuration.");
    record.bytesWritten = size;
    record.handle = handle;
}

void Log::OpenLogFile()
{
    const std::string name0 = BuildFileName(0);

    std::shared_ptr<FileInfo> current = std::atomic_load(&file);
    // A record keeps the path it was made for, so a logger whose path changed
    // leaves its old record (still open for the loggers that remain on it).
    if (current && current->path == name0) {
        ReopenRecord(*current, false);
        return;
    }

    std::shared_ptr<FileInfo> known;
    {
        std::lock_guard<std::mutex> guard(FilesLock());
        for (const auto& record : FilesList())
            if (record->path == name0) {
                known = record;
                break;
            }
    }
    if (known) {
        if (known->handle.load() == nullptr)
            ReopenRecord(*known, false);
        std::atomic_store(&file, known);
        return;
    }

    const std::uint64_t size = MeasureSize(name0);
    void* handle = OpenToken(name0);
    if (handle == nullptr)
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "Unable to initialize Log token. Check the logging configuration.");
    auto record = std::make_shared<FileInfo>(name0);
    record->bytesWritten = size;
    record->handle = handle;
    {
        std::lock_guard<std::mutex> guard(FilesLock());
        FilesList().push_back(record);
    }
    std::atomic_store(&file, record);
}

void Log::RollLogFiles(FileInfo& record, std::int64_t count)
{
    try {
        CloseHandle(record);
        std::remove(BuildFileName(record.path, count).c_str());
        for (std::int64_t i = count; i >= 1; --i) {
            const std::string older = BuildFileName(record.path, i - 1);
            if (CanRead(older) && std::rename(older.c_str(), BuildFileName(record.path, i).c_str()) != 0)
                throw TerminalException(ErrorCode::InvalidOperation, "Unable to rename log file.");
        }
        ReopenRecord(record, true);
    } catch (...) {
        // The record is shared: re-open it in place so that every logger on
        // this file keeps writing, not only the one whose line made it roll.
        // The next attempt comes after another full roll size.
        if (record.handle.load() == nullptr) {
            record.handle = OpenToken(record.path);
            record.bytesWritten = 0;
        }
    }
}

} // namespace Dov::Ziruvorozo::Terminal
