// A parent thread is held inside one of the card library's process-wide
// locks at the moment another thread forks; the child then uses that lock,
// first in a child handler of the library's (ForkLocks::InChild) and then
// after fork() has returned, and must not hang. Each case holds its thread
// inside the lock by a call that blocks under it: the log back end's write to
// a full FIFO, a logger's roll that opens a FIFO to see whether it can be
// read, and the card registry's copy of a factory whose copy waits. (The
// settings reader's lock is held only while memory is parsed: no call blocks
// under it.)
#include "Terminal/Card/CardRegistry.h"
#include "Terminal/Foundation/ForkLocks.h"
#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/Timer.h"
#include "Terminal/LogKit/LogKit.h"
#include "tests/Terminal/Support/ForkProbe.h"
#include "tests/Terminal/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

using namespace Dov::Ziruvorozo::Terminal;

namespace {

using ForkProbe::BlockedIn;
using ForkProbe::Deadline;
using ForkProbe::forked;
using ForkProbe::forker;
using ForkProbe::OnParent;
using ForkProbe::OnPrepare;
using ForkProbe::ThreadId;
using ForkProbe::WaitForChild;

// A pipe the holder's blocking call waits on; written to let it go on.
struct Gate {
    Gate()
    {
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
    }
    ~Gate()
    {
        close(fds[0]);
        close(fds[1]);
    }
    void Wait() const
    {
        char c = 0;
        while (read(fds[0], &c, 1) < 0 && errno == EINTR) {
        }
    }
    void Open() const
    {
        const char c = 0;
        while (write(fds[1], &c, 1) < 0 && errno == EINTR) {
        }
    }
    int fds[2];
};

// One way of holding a lock: `hold` runs on the parent's thread and blocks
// inside the lock until `release`; `use` runs in the child and takes it, `by`
// naming the place (for a log, the text of its line). `Found` then looks, in
// the parent, for what the child left behind.
struct Holding {
    virtual ~Holding() = default;
    virtual void Hold() = 0;
    virtual void Release() = 0;
    virtual bool Use(const char* by) = 0;
    virtual bool Found(pid_t /*child*/) const { return true; }
};

// The case whose lock the child handler below uses, and what came of it in
// the child: it is forked with the result unset.
std::atomic<Holding*> handlerCase{nullptr};
enum HandlerResult { NotRun, Used, Failed };
std::atomic<HandlerResult> handlerResult{NotRun};

void UseInChildHandler()
{
    if (Holding* holding = handlerCase.load())
        handlerResult = holding->Use("fork handler") ? Used : Failed;
}

// Given to the library by a static initialiser, as the module gives its own:
// the library's own static initialisers may not have run yet.
const bool _childHandlerGiven = ForkLocks::InChild(&UseInChildHandler);

// The log back end writes to a FIFO that is full: the write blocks under the
// handle's lock until the FIFO is drained.
class LogWrite : public Holding {
public:
    LogWrite()
    {
        char pattern[] = "/tmp/kestrona-fork-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary folder");
        folder = pattern;
        const std::string fifo = folder + "/log.fifo";
        if (mkfifo(fifo.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        LogKitFileInit init;
        logkit_file_getDefaultAppInit(1, &init);
        std::strcpy(init.fileName, fifo.c_str());
        if (reader < 0 || logkit_file_init("P", 1, &init, nullptr, &handle) != 0)
            throw std::runtime_error("cannot open the FIFO");
        // Filled from aside, so that the next line no longer fits.
        const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string block(4096, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
        unlink(fifo.c_str());
        // Started now: no thread is made or ends while the fork is under way.
        drainer = std::thread([this] {
            char buffer[4096];
            while (!stop) {
                if (!draining || read(reader, buffer, sizeof buffer) <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~LogWrite() override
    {
        stop = true;
        drainer.join();
        logkit_file_uninit(handle);
        close(reader);
        rmdir(folder.c_str());
    }

    void Hold() override { logkit_file_logEntry(nullptr, handle, LOGKIT_SEV_DEBUG, "parent", 6); }

    // Drains for good: the child's line needs room as well.
    void Release() override { draining = true; }

    bool Use(const char* by) override
    {
        return logkit_file_logEntry(nullptr, handle, LOGKIT_SEV_DEBUG, by, std::strlen(by)) > 0;
    }

private:
    std::string folder;
    int reader = -1;
    void* handle = nullptr;
    std::atomic<bool> draining{false};
    std::atomic<bool> stop{false};
    std::thread drainer;
};

// A logger whose next line rolls its file, and whose file has been replaced
// by a FIFO since it was opened: the roll waits under the file record's lock,
// opening the FIFO to read it, until somebody opens it for writing. The roll
// then moves it aside and opens a new file, where the child's lines go.
class LoggerRoll : public Holding {
public:
    LoggerRoll()
    {
        fifo = folder.path + "/Fork.log";
        const std::string settings = folder.path + "/Fork.cfg";
        std::ofstream(settings) << "[Log]\nIsEnabled = true\nLogLevel = DEBUG\nIsFileRollingEnabled = true\n"
                                   "FileRollMaxSize = 1\nFileRollCount = 1\n[LogBackends]\nForkSafety = "
                                << fifo << "\n";
        IniReader reader;
        if (reader.Parse(settings) != 0)
            throw std::runtime_error("cannot read the log settings");
        log.Init(reader);
        if (!log.Enabled() || unlink(fifo.c_str()) != 0 || mkfifo(fifo.c_str(), 0600) != 0)
            throw std::runtime_error("cannot put a FIFO in the log's place");
    }
    // More than the roll size: the line's own write makes the file roll.
    void Hold() override { log.Append(LogLevel::Debug, std::string(2048, 'p')); }

    // Opens the FIFO once the roll waits to read it, without the heap.
    void Release() override
    {
        const auto until = std::chrono::steady_clock::now() + Deadline;
        int fd = -1;
        while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd >= 0)
            close(fd);
    }

    bool Use(const char* by) override
    {
        log.Append(LogLevel::Debug, by);
        return true;
    }

    // Both of the child's lines, in the file the roll opened.
    bool Found(pid_t child) const override
    {
        const std::string prefix = "[P." + std::to_string(child) + ", ";
        const std::string logger = "ForkSafety : ";
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".log")
                continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                const auto text = line.find(logger);
                if (line.compare(0, prefix.size(), prefix) == 0 && text != std::string::npos)
                    found.insert(line.substr(text + logger.size()));
            }
        }
        return found == std::set<std::string>{"fork handler", "child"};
    }

private:
    TempFolder folder;
    std::string fifo;
    Log log{"ForkSafety"};
};

// A factory whose copy waits at a gate while armed: the registry copies the
// factory of a card it looks up under its lock.
struct WaitingFactory {
    static Gate* gate;
    static std::atomic<bool> armed;

    WaitingFactory() = default;
    WaitingFactory(WaitingFactory&&) = default;
    WaitingFactory(const WaitingFactory&)
    {
        if (armed.exchange(false))
            gate->Wait();
    }

    std::shared_ptr<Card> operator()(const std::string&, const std::string&, std::shared_ptr<ICommandHandler>, bool,
                                     const std::string&, const std::string&) const
    {
        return nullptr;
    }
};
Gate* WaitingFactory::gate = nullptr;
std::atomic<bool> WaitingFactory::armed{false};

class RegistryLookUp : public Holding {
public:
    RegistryLookUp()
    {
        auto& registry = CardRegistry::Instance();
        for (const auto& entry : registry.GetEntries())
            if (!entry.typeName.empty() && !registry.HasFactory(entry.typeName)) {
                atr = entry.atr;
                registry.RegisterFactory(entry.typeName, WaitingFactory());
                break;
            }
        if (atr.empty())
            throw std::runtime_error("no card type without a factory");
        WaitingFactory::gate = &gate;
    }

    void Hold() override
    {
        WaitingFactory::armed = true;
        CardRegistry::Instance().Get("Reader", atr, nullptr, false);
    }

    void Release() override { gate.Open(); }

    bool Use(const char*) override { return CardRegistry::Instance().Find(atr).has_value(); }

private:
    Gate gate;
    std::string atr;
};

// The child's exit statuses besides 0.
enum ChildFailure { UseFailed = 1, HandlerNotRun, HandlerFailed };

TEST(ForkLocks, AChildAndItsForkHandlerUseALockAParentThreadHeldAtTheFork)
{
    ASSERT_TRUE(_childHandlerGiven);
    ASSERT_EQ(pthread_atfork(&OnPrepare, &OnParent, nullptr), 0);
    const struct {
        const char* name;
        std::function<std::unique_ptr<Holding>()> make;
        long blockedIn; // the call the holder waits in, under the lock
    } cases[] = {
        {"log back end's write", [] { return std::make_unique<LogWrite>(); }, SYS_write},
        {"logger's roll", [] { return std::make_unique<LoggerRoll>(); }, SYS_openat},
        {"card registry's look-up", [] { return std::make_unique<RegistryLookUp>(); }, SYS_read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forker = 0;
        forked = false;
        std::unique_ptr<Holding> holding = c.make();
        handlerResult = NotRun;
        handlerCase = holding.get();
        std::atomic<pid_t> holderId{0};
        std::thread holder([&] {
            holderId = ThreadId();
            holding->Hold();
        });
        // Let go once the fork is done, or once the forking thread waits for
        // a lock in a prepare handler; on the way out of a failed check, too.
        std::atomic<bool> go{false};
        std::thread releaser([&] {
            for (;;) {
                const pid_t forking = forker.load();
                if (go || (forking != 0 && (forked || BlockedIn(forking) == SYS_futex)))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            holding->Release();
            // Ends with the case, not while the fork may be under way.
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        struct Join {
            std::atomic<bool>& go;
            std::thread& releaser;
            std::thread& holder;
            ~Join()
            {
                go = true;
                releaser.join();
                holder.join();
                handlerCase = nullptr;
            }
        } join{go, releaser, holder};

        const auto until = std::chrono::steady_clock::now() + Deadline;
        while (!(holderId != 0 && BlockedIn(holderId) == c.blockedIn))
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the holder never blocked";

        const pid_t child = fork();
        if (child == 0) {
            if (handlerResult != Used)
                _exit(handlerResult == NotRun ? HandlerNotRun : HandlerFailed);
            _exit(holding->Use("child") ? 0 : UseFailed);
        }
        ASSERT_GT(child, 0);
        const auto status = WaitForChild(child, until);
        if (!status) {
            ADD_FAILURE() << "the child hung";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        EXPECT_TRUE(holding->Found(child)) << "the child's lines are not in the log";
    }
}

// The threads of this process.
std::set<pid_t> Threads()
{
    std::set<pid_t> threads;
    if (DIR* folder = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.')
                threads.insert(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
        closedir(folder);
    }
    return threads;
}

// A running timer's worker is a thread the child of a fork does not have (the
// log manager's configuration monitor is one): stopping the timer there, as
// the child's exit does, must not wait for it, and the child can start its own.
TEST(ForkLocks, AChildStopsAndRestartsATimerWhoseWorkerItDoesNotHave)
{
    Timer timer(60000);
    const std::set<pid_t> before = Threads();
    timer.Start();
    // Forked once the worker waits out its interval: a thread still starting
    // (inside the allocator) at the fork would leave the child's allocator
    // held, which is not what this test is about.
    const auto until = std::chrono::steady_clock::now() + Deadline;
    pid_t worker = 0;
    while (worker == 0 || BlockedIn(worker) != SYS_futex) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the worker never waited";
        for (const pid_t thread : Threads())
            if (before.count(thread) == 0)
                worker = thread;
    }
    const pid_t child = fork();
    if (child == 0) {
        timer.StopAndWait();
#ifndef __SANITIZE_THREAD__
        // ThreadSanitizer starts no thread in the child of a threaded process.
        timer.Start();
        timer.StopAndWait();
#endif
        _exit(timer.IsStarted() ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    const auto status = WaitForChild(child, std::chrono::steady_clock::now() + Deadline);
    ASSERT_TRUE(status) << "the child hung";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    timer.StopAndWait();
    EXPECT_FALSE(timer.IsStarted());
}

} // namespace
