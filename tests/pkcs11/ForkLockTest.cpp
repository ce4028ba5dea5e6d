// A host that forks while another of its threads is in the middle of a log
// write of the module, holding the log file's lock: the child must not
// inherit it held. The write rolls the log over, and the file it rolls is a
// FIFO that nobody opens for writing, so the writer waits inside the roll,
// under the lock, for as long as the test wants. The module's fork handler
// logs in the child before fork() returns there, whichever of the module's
// static initialisers ran first; the child then initialises the module,
// logs, signs and finalises. Built alone under ThreadSanitizer as well.
#include "tests/pkcs11/ModuleTest.h"
#include "tests/Terminal/Support/ForkProbe.h"

#include "pkcs11/Cryptoki30.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace Pkcs11Test {
namespace {

using ForkProbe::BlockedIn;
using ForkProbe::Deadline;
using ForkProbe::forked;
using ForkProbe::forker;
using ForkProbe::OnParent;
using ForkProbe::OnPrepare;
using ForkProbe::ThreadId;
using ForkProbe::WaitForChild;

// Registered before the module is loaded, so its prepare runs after the
// module's: the writer is let go on only up to a point where it holds
// nothing of the C or sanitizer runtime, blocked on the log's lock (the
// module's prepare holds it) or still in its roll (nothing does).
std::atomic<pid_t> writerThread{0};

void WhenTheWriterWaits()
{
    const pid_t writer = writerThread.load();
    if (writer == 0)
        return;
    for (;;) {
        const long call = BlockedIn(writer);
        if (call == SYS_futex || call == SYS_openat)
            return;
        sched_yield();
    }
}

constexpr int RollCount = 100;

// The module loaded from a folder of its own whose configuration rolls the
// "Pkcs11" log over after every kilobyte; the log file itself is then
// replaced by a FIFO (the module writes on to the file it opened).
class RollingLoggedModule {
public:
    RollingLoggedModule()
    {
        char pattern[] = "/tmp/kestrona-p11-fork-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary folder");
        folder = pattern;
        log = folder + "/Pkcs11.log";
        const std::string module = folder + "/libKestronaPkcs11.so";
        std::filesystem::copy_file(KESTRONA_TEST_MODULE, module);
        std::ofstream(module + ".cfg") << "[Log]\nIsEnabled = true\nLogLevel = DEBUG\nIsFileRollingEnabled = true\n"
                                          "FileRollMaxSize = 1\nFileRollCount = "
                                       << RollCount << "\n[LogBackends]\nPkcs11 = "
                                       << log << "\nDEFAULT = " << folder << "/Other.log\n";
        handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        const auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        if (getList == nullptr || getList(&list) != CKR_OK)
            throw std::runtime_error("C_GetFunctionList failed");
        if (unlink(log.c_str()) != 0 || mkfifo(log.c_str(), 0600) != 0)
            throw std::runtime_error("cannot put a FIFO in the log's place");
    }

    // The module stays loaded: its fork handlers are the process's for good.
    ~RollingLoggedModule()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    RollingLoggedModule(const RollingLoggedModule&) = delete;
    RollingLoggedModule& operator=(const RollingLoggedModule&) = delete;

    // Every line of every log file in the folder.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".log")
                continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
        }
        return lines;
    }

    std::string folder;
    std::string log;
    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR list = nullptr;
};

// Lets the rolls go on, by opening the FIFO for writing wherever the rolls
// have moved it, once they may: when the fork is done, or when the forking
// thread waits for a lock in a prepare handler (the roll must then end for
// the fork to go on), or when told to. It does not touch the heap: a thread
// inside the sanitizers' allocator at the fork would leave its lock held in
// the child.
class Releaser {
public:
    explicit Releaser(const std::string& log) : thread([this] { Run(); })
    {
        const std::string stem = log.substr(0, log.size() - 4);
        for (int index = 0; index <= RollCount; ++index)
            names.push_back(index == 0 ? log : stem + std::to_string(index) + ".log");
        ready = true;
    }
    ~Releaser() { Stop(); }

    void Go() { go = true; }

    void Stop()
    {
        go = true;
        stop = true;
        if (thread.joinable())
            thread.join();
    }

private:
    void Run()
    {
        while (!go) {
            const pid_t forking = forker.load();
            if (forking != 0 && (forked || BlockedIn(forking) == SYS_futex))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!stop) {
            for (const std::string& name : names) {
                // Fails unless somebody waits to read it.
                const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<std::string> names;
    std::atomic<bool> ready{false};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::thread thread;
};

// The child's work; its exit status names what failed.
int ChildWork(CK_FUNCTION_LIST_PTR f)
{
    int failed = 0;
    if (f->C_Initialize(nullptr) != CKR_OK)
        failed |= 1;
    CK_SESSION_HANDLE session = 0;
    std::string pin = Vcard::FixturePins().identification;
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    std::vector<CK_BYTE> data(51, 0x5A);
    std::vector<CK_BYTE> signature(256);
    CK_ULONG length = signature.size();
    if (f->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK ||
        f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()) != CKR_OK ||
        f->C_SignInit(session, &rsa, 3) != CKR_OK ||
        f->C_Sign(session, data.data(), data.size(), signature.data(), &length) != CKR_OK)
        failed |= 2;
    if (f->C_Finalize(nullptr) != CKR_OK)
        failed |= 4;
    return failed;
}

TEST(ForkLock, AChildForkedDuringALogWriteInitialisesLogsSignsAndFinalises)
{
    ASSERT_EQ(pthread_atfork(&WhenTheWriterWaits, nullptr, nullptr), 0);
    RollingLoggedModule module;
    CK_FUNCTION_LIST_PTR f = module.list;
    ASSERT_EQ(pthread_atfork(&OnPrepare, &OnParent, nullptr), 0);

    FakePcsc::Reset();
    FakePcsc::AddReader(ReaderA);
    auto card = std::make_shared<Vcard::VirtualCard>(WithProfileChannelKeys(Gen1Image(), DovEidAtr));
    FakePcsc::InsertCard(ReaderA, Vcard::BytesOfHex(DovEidAtr));
    FakePcsc::SetResponder(ReaderA, [card](const FakePcsc::Bytes& command) { return card->Transmit(command); });

    Releaser releaser(module.log);
    std::atomic<pid_t> writerId{0};
    std::atomic<bool> stopWriting{false};
    std::thread writer([&] {
        writerId = ThreadId();
        writerThread = writerId.load();
        CK_INFO info;
        // Every call logs its ENTER and EXIT lines.
        while (!stopWriting)
            f->C_GetInfo(&info);
    });
    // On the way out of a failed check, too: the writer may wait in its roll.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        Releaser& releaser;
        ~Join()
        {
            stop = true;
            releaser.Go();
            if (thread.joinable())
                thread.join();
            releaser.Stop();
        }
    } join{stopWriting, writer, releaser};

    // The writer is inside its roll, under the log file's lock, opening the
    // FIFO to see whether there is a file to roll; nobody opens it for writing
    // until the fork is under way.
    const auto until = std::chrono::steady_clock::now() + Deadline;
    while (!(writerId != 0 && BlockedIn(writerId) == SYS_openat)) {
        ASSERT_LT(std::chrono::steady_clock::now(), until)
            << "the writer never rolled the log: it is in call " << BlockedIn(writerId);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const pid_t child = fork();
    if (child == 0)
        _exit(ChildWork(f));
    ASSERT_GT(child, 0);
    stopWriting = true;

    const auto status = WaitForChild(child, until);
    ASSERT_TRUE(status) << "the child hung";
    ASSERT_TRUE(WIFEXITED(*status)) << "the child died (status " << *status << ")";
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    writer.join();
    writerThread = 0;
    releaser.Stop();
    // The child's own lines went to the log as well.
    const std::string prefix = "[P." + std::to_string(child) + ", ";
    bool forkedLine = false;
    bool signedLine = false;
    bool finalisedLine = false;
    for (const auto& line : module.Lines()) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        forkedLine = forkedLine ||
                     line.find("Pkcs11 : Forked: this process starts without the parent's slots and sessions") !=
                         std::string::npos;
        signedLine = signedLine || line.find("Pkcs11 : EXIT C_Sign with CKR_OK") != std::string::npos;
        finalisedLine = finalisedLine || line.find("Pkcs11 : EXIT C_Finalize with CKR_OK") != std::string::npos;
    }
    EXPECT_TRUE(forkedLine);
    EXPECT_TRUE(signedLine);
    EXPECT_TRUE(finalisedLine);
    FakePcsc::Reset();
}

} // namespace
} // namespace Pkcs11Test
