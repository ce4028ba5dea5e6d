#include "Terminal/LogKit/LogKit.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <set>
#include <string>

namespace {

struct FileHandle {
    int fd;
    std::string identity;
    std::mutex lock;
};

std::atomic<int> _initCount{0};

// Every open handle, for the fork handlers. Never destroyed: late writers
// during process exit still open and close handles.
std::mutex& HandlesLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::set<FileHandle*>& Handles()
{
    static auto* handles = new std::set<FileHandle*>;
    return *handles;
}

// A child of fork() must not inherit a handle's lock held by a writer it
// does not have: every handle's lock is taken before the fork (a write is
// short) and released on both sides after it.
void TakeBeforeFork()
{
    HandlesLock().lock();
    for (FileHandle* file : Handles())
        file->lock.lock();
}

void ReleaseAfterFork()
{
    for (FileHandle* file : Handles())
        file->lock.unlock();
    HandlesLock().unlock();
}

const char* const _severityNames[] = {
    "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Informational", "Debug",
};

// Fixed English abbreviations: the process locale (set by a GUI host) must not
// change the line layout.
const char* const _months[] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

std::string LinePrefix(const FileHandle& file, int severity)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s %02d %02d:%02d:%02d.%03ld", _months[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000L);
    std::string prefix = "[";
    prefix += file.identity;
    prefix += '.';
    prefix += std::to_string(static_cast<long>(syscall(SYS_gettid)));
    prefix += ", ";
    prefix += stamp;
    prefix += "; ";
    prefix += logkit_getSeverityName(severity);
    prefix += "]: ";
    return prefix;
}

} // namespace

extern "C" {

int logkit_init(void)
{
    // Once per process, at the first start-up.
    static const bool forkHandlers = pthread_atfork(&TakeBeforeFork, &ReleaseAfterFork, &ReleaseAfterFork) == 0;
    (void)forkHandlers;
    ++_initCount;
    return 0;
}

void logkit_uninit(void)
{
    // Open handles stay usable: late writers during process exit must not crash.
    --_initCount;
}

const char* logkit_getSeverityName(int severity)
{
    if (severity < 0 || severity > 7)
        return "Unknown";
    return _severityNames[severity];
}

void logkit_file_getDefaultAppInit(int /*backEndId*/, LogKitFileInit* init)
{
    if (init == nullptr)
        return;
    std::memset(init, 0, sizeof *init);
    init->version = 1;
}

int logkit_file_init(const char* processIdentity, int /*backEndId*/, const LogKitFileInit* init,
                     void* /*reserved*/, void** handle)
{
    if (handle == nullptr)
        return -1;
    *handle = nullptr;
    if (init == nullptr || init->fileName[0] == '\0'
        || memchr(init->fileName, '\0', sizeof init->fileName) == nullptr)
        return -1;
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (init->flags & LOGKIT_FILE_F_TRUNCATE)
        flags |= O_TRUNC;
    const int fd = open(init->fileName, flags, 0644);
    if (fd < 0)
        return -1;
    auto* file = new (std::nothrow) FileHandle{fd, processIdentity != nullptr ? processIdentity : "", {}};
    if (file == nullptr) {
        close(fd);
        return -1;
    }
    try {
        std::lock_guard<std::mutex> guard(HandlesLock());
        Handles().insert(file);
    } catch (...) {
        close(fd);
        delete file;
        return -1;
    }
    *handle = file;
    return 0;
}

int logkit_file_logEntry(void* /*token*/, void* handle, int severity, const char* entry, size_t length)
{
    if (handle == nullptr || (entry == nullptr && length > 0))
        return -1;
    auto* file = static_cast<FileHandle*>(handle);
    try {
        std::string line = LinePrefix(*file, severity);
        line.append(entry, length);
        line += '\n';
        if (line.size() > static_cast<size_t>(INT_MAX))
            return -1;
        std::lock_guard<std::mutex> guard(file->lock);
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = write(file->fd, line.data() + done, line.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            done += static_cast<size_t>(n);
        }
        return static_cast<int>(done);
    } catch (...) {
        return -1;
    }
}

void logkit_file_uninit(void* handle)
{
    auto* file = static_cast<FileHandle*>(handle);
    if (file == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(HandlesLock());
        Handles().erase(file);
    }
    close(file->fd);
    delete file;
}

} // extern "C"
