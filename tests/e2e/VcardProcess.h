#pragma once

// The virtual card program as a child process plugged into pcscd's vpcd
// reader, for tests and the benchmark that go through the real PC/SC stack.

#include "tests/vcard/CardImage.h"
#include "tests/vcard/CardImageFactory.h"

#include <winscard.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace E2e {

inline const char* const VirtualReader = "Virtual PCD 00 00";

// The machine-wide claim on the virtual readers. CTest's RESOURCE_LOCK
// serialises the tests of one run only; a second run from another build
// folder would plug its own card into the same slot, and each would then
// talk to the other's card or lose it in the middle of a command. Every
// program that plugs a card into vpcd holds this lock while it does. Other
// runs on the machine may hold it in turn for minutes; only a run that keeps
// it for ten minutes is taken for hung.
class VpcdLock {
public:
    explicit VpcdLock(int milliseconds = 10 * 60 * 1000)
    {
        fd = open("/tmp/kestrona-vpcd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                close(fd);
                fd = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~VpcdLock()
    {
        if (fd >= 0)
            close(fd);
    }
    VpcdLock(const VpcdLock&) = delete;
    VpcdLock& operator=(const VpcdLock&) = delete;

    bool Held() const { return fd >= 0; }

private:
    int fd = -1;
};

class VcardProcess {
public:
    // Starts `program --image image --reader reader`; Started() tells whether it runs.
    VcardProcess(const std::string& program, const std::string& image, int reader = 0)
    {
        int in[2];
        int out[2];
        if (pipe(in) != 0)
            return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            // A test killed by its timeout must not leave its card in the slot.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[1]);
            close(out[0]);
            const std::string number = std::to_string(reader);
            execl(program.c_str(), program.c_str(), "--image", image.c_str(), "--reader", number.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        if (pid < 0) {
            close(in[1]);
            close(out[0]);
            return;
        }
        toChild = in[1];
        fromChild = out[0];
    }

    ~VcardProcess()
    {
        if (pid > 0) {
            Send("quit");
            for (int i = 0; i < 100 && pid > 0; ++i) {
                if (waitpid(pid, nullptr, WNOHANG) == pid)
                    pid = -1;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (toChild >= 0)
            close(toChild);
        if (fromChild >= 0)
            close(fromChild);
    }

    VcardProcess(const VcardProcess&) = delete;
    VcardProcess& operator=(const VcardProcess&) = delete;

    bool Started() const { return pid > 0; }

    // One control line: remove, insert, reset, mute, unmute, quit.
    bool Send(const std::string& line)
    {
        const std::string text = line + "\n";
        return toChild >= 0 && write(toChild, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Waits for one event line of the program ("connected", "removed", ...).
    // The deadlines here and below are for a program or daemon that hangs;
    // a busy machine does not reach them.
    bool WaitFor(const std::string& line, int milliseconds = 60000)
    {
        std::string got;
        return WaitForLine([&line](const std::string& text) { return text == line; }, got, milliseconds);
    }

    // The program's counts: "status" answers "status <state> commands <n>
    // protected <m>". Gives the number of commands, or -1 without an answer.
    long CommandCount(int milliseconds = 60000)
    {
        std::string line;
        if (!Send("status") ||
            !WaitForLine([](const std::string& text) { return text.rfind("status ", 0) == 0; }, line, milliseconds))
            return -1;
        const std::size_t at = line.find(" commands ");
        return at == std::string::npos ? -1 : std::stol(line.substr(at + 10));
    }

    // Waits for the first line `wanted` accepts and gives it in `line`;
    // lines before it are passed over.
    template <typename Wanted>
    bool WaitForLine(const Wanted& wanted, std::string& line, int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            std::size_t at;
            while ((at = output.find('\n')) != std::string::npos) {
                const std::string got = output.substr(0, at);
                output.erase(0, at + 1);
                if (wanted(got)) {
                    line = got;
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0)
                return false;
            pollfd ready{fromChild, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left)) <= 0)
                return false;
            char buffer[256];
            const ssize_t n = read(fromChild, buffer, sizeof(buffer));
            if (n <= 0)
                return false;
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string output;
};

// A fresh directory under /tmp, removed with its files by the destructor.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/kestrona-pcsc-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path;
};

// Whether pcscd answers with the virtual reader; empty text when it does,
// else the reason to skip.
inline std::string PcscdUnreachable()
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return "pcscd is not reachable (scripts/start-pcscd starts it)";
    std::string reason = "pcscd has no reader \"" + std::string(VirtualReader) + "\" (vsmartcard-vpcd)";
    DWORD size = 0;
    if (SCardListReaders(context, nullptr, nullptr, &size) == SCARD_S_SUCCESS) {
        std::string list(size, '\0');
        if (SCardListReaders(context, nullptr, list.data(), &size) == SCARD_S_SUCCESS)
            for (const char* name = list.c_str(); *name != '\0'; name += std::strlen(name) + 1)
                if (std::string(name) == VirtualReader)
                    reason.clear();
    }
    if (reason.empty()) {
        // Another card program in the slot would answer instead of ours. The
        // card of the run that held the lock before may still be leaving:
        // pcscd notices it at its next poll, later on a busy machine.
        SCARD_READERSTATE state{};
        state.szReader = VirtualReader;
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS &&
                (state.dwEventState & SCARD_STATE_EMPTY) != 0)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                reason = "another card occupies \"" + std::string(VirtualReader) + "\"";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    SCardReleaseContext(context);
    return reason;
}

// Waits until the service sees a card in (present) or out of the virtual reader.
inline bool WaitForCard(bool present, int milliseconds = 60000)
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    SCARD_READERSTATE state{};
    state.szReader = VirtualReader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    bool reached = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS) {
            const bool isPresent = (state.dwEventState & SCARD_STATE_PRESENT) != 0 &&
                                   (state.dwEventState & SCARD_STATE_MUTE) == 0;
            reached = isPresent == present;
        }
        if (!reached)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    SCardReleaseContext(context);
    return reached;
}

// The UID (GET DATA FF CA) of the card in the virtual reader, empty when no
// card answers: tells our card from one that another program plugged in.
inline std::vector<std::uint8_t> VirtualCardUid()
{
    std::vector<std::uint8_t> uid;
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return uid;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (SCardConnect(context, VirtualReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                     &protocol) == SCARD_S_SUCCESS) {
        const BYTE command[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
        BYTE answer[258];
        DWORD length = sizeof(answer);
        const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        if (SCardTransmit(card, pci, command, sizeof(command), nullptr, answer, &length) == SCARD_S_SUCCESS &&
            length >= 2 && answer[length - 2] == 0x90 && answer[length - 1] == 0x00)
            uid.assign(answer, answer + length - 2);
        SCardDisconnect(card, SCARD_LEAVE_CARD);
    }
    SCardReleaseContext(context);
    return uid;
}

// Starts the card program on an image file and waits until pcscd sees this
// very card (its UID) in the virtual reader; empty text when it does, else
// what went wrong.
inline std::string PlugInCard(std::unique_ptr<VcardProcess>& vcard, const std::string& program,
                              const std::string& imagePath, const std::vector<std::uint8_t>& uid)
{
    vcard = std::make_unique<VcardProcess>(program, imagePath);
    if (!vcard->Started())
        return "the card program did not start";
    if (!vcard->WaitFor("connected"))
        return "the card program did not reach the virtual reader";
    if (!WaitForCard(true))
        return "pcscd did not see the card come";
    if (VirtualCardUid() != uid)
        return "another card program answers in the virtual reader";
    return {};
}

// Every elementary file of the image with its hexadecimal path below the MF.
inline void CollectFiles(const Dov::Ziruvorozo::Terminal::Vcard::CardFile& folder, const std::string& prefix,
                         std::vector<std::pair<std::string, const Dov::Ziruvorozo::Terminal::Vcard::CardFile*>>& out)
{
    for (const auto& child : folder.children) {
        char fid[5];
        std::snprintf(fid, sizeof(fid), "%04X", child.fid);
        const std::string path = prefix + fid;
        if (child.IsFolder())
            CollectFiles(child, path, out);
        else
            out.emplace_back(path, &child);
    }
}

} // namespace E2e
