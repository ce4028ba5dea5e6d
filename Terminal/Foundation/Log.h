#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Terminal/Foundation/LogLevel.h"

namespace Dov::Ziruvorozo::Terminal {

class IniReader;

// One log file, shared by every logger that writes to the same path.
struct FileInfo {
    explicit FileInfo(std::string path) : path(std::move(path)) {}

    // Size of the file as far as the loggers know (guarded by `lock`).
    std::uint64_t bytesWritten = 0;
    // The file's path at roll index 0; a record never changes its path.
    const std::string path;
    // Open back-end handle, null when closed; replaced only under `lock`.
    std::atomic<void*> handle{nullptr};
    // Serialises writes, size accounting and rolling of this file.
    std::mutex lock;
};

// A named logger. Obtain it from LogManager::GetLogger; the manager applies
// the configuration and keeps it until the process ends.
class Log {
public:
    explicit Log(const std::string& name);
    ~Log();

    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Reads this logger's settings and opens its file when enabled.
    void Init(IniReader& reader);

    // The level test alone: `level` is at or below the logger's level.
    bool IsEnabled(LogLevel level) const;

    // Writes "<name> : <message>" as one line. Never throws.
    void Append(LogLevel level, std::string message) noexcept;
    // Writes "<message> <e.what()>" through the form above. Never throws.
    void Append(LogLevel level, const std::string& message, const std::exception& e) noexcept;

    void OutputDebug(const std::string& source, LogLevel level, const std::string& message);

    // (Re)opens the configured file, joining the record of another logger
    // that already writes to it.
    void OpenLogFile();
    // A back-end handle for `path`, null on failure; never throws.
    void* OpenToken(std::string path);
    // The configured path with the roll index before its extension (0: unchanged).
    std::string BuildFileName(std::int32_t index) const;
    static std::string BuildFileName(const std::string& path, std::int64_t index);

    const std::string& Name() const { return name; }
    LogLevel Level() const { return level.load(); }
    bool Enabled() const { return enabled.load(); }
    std::string Path() const { return path; }
    std::shared_ptr<FileInfo> File() const { return std::atomic_load(&file); }

    // Every file record made so far, in creation order.
    static std::vector<std::shared_ptr<FileInfo>> Files();

private:
    // Runs under the record's lock, from Append.
    void RollLogFiles(FileInfo& record, std::int64_t count);
    // Closes the record's handle and opens its file again; throws on failure.
    void ReopenRecord(FileInfo& record, bool lockHeld);

    const std::string name;
    std::atomic<std::uint64_t> rollSize{1024u * 1024u};
    std::atomic<std::int64_t> rollCount{5};
    std::atomic<bool> rollingEnabled{false};
    std::atomic<bool> enabled{false};
    std::atomic<LogLevel> level{LogLevel::Info};
    // Written and read only under the log manager's lock.
    std::string path;
    // Accessed with std::atomic_load/atomic_store: Append reads it lock-free.
    std::shared_ptr<FileInfo> file;
};

} // namespace Dov::Ziruvorozo::Terminal
