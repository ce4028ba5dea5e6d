// vcard: plugs a virtual card into pcscd's vpcd reader driver.
//
//   vcard --image FILE [--reader N | --port P] [--control-fifo PATH] [--save FILE]
//
// Reader N (0 or 1) is vpcd's port 35963 + N on 127.0.0.1. The card is
// inserted at start. Control lines, read from standard input and from the
// control FIFO when one is given:
//   remove   close the connection: the reader sees the card pulled
//   insert   connect again: a fresh card insertion
//   reset    warm reset of the card (state forgotten, reader not told)
//   mute     keep answering the reader's controls but no command APDUs
//   unmute   answer command APDUs again
//   status   print one status line
//   quit     leave (so do SIGTERM and SIGINT, and the end of standard
//            input when that is a pipe: the controlling program is gone)
// Signals: SIGUSR1 remove, SIGUSR2 insert, SIGHUP reset.
// Events are printed on standard output, one line each.
#include "tests/vcard/VirtualCard.h"
#include "tests/vcard/VpcdConnection.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Dov::Ziruvorozo::Terminal::Vcard;

namespace {

volatile std::sig_atomic_t g_quit = 0;
volatile std::sig_atomic_t g_remove = 0;
volatile std::sig_atomic_t g_insert = 0;
volatile std::sig_atomic_t g_reset = 0;

void OnSignal(int sig)
{
    switch (sig) {
    case SIGUSR1: g_remove = 1; break;
    case SIGUSR2: g_insert = 1; break;
    case SIGHUP: g_reset = 1; break;
    default: g_quit = 1; break;
    }
}

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Splits what arrived on a control channel into lines.
struct LineReader {
    int fd = -1;
    std::string pending;

    // false on end of input
    bool Read(std::vector<std::string>& lines)
    {
        char buf[256];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n == 0)
            return false;
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t at;
        while ((at = pending.find('\n')) != std::string::npos) {
            auto line = pending.substr(0, at);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            lines.push_back(line);
            pending.erase(0, at + 1);
        }
        return true;
    }
};

int Usage()
{
    std::fprintf(stderr, "usage: vcard --image FILE [--reader 0|1 | --port P] [--control-fifo PATH] [--save FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string imagePath, fifoPath, savePath;
    unsigned port = 35963;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (arg == "--image")
            imagePath = next();
        else if (arg == "--reader")
            port = 35963 + static_cast<unsigned>(std::stoul(next()));
        else if (arg == "--port")
            port = static_cast<unsigned>(std::stoul(next()));
        else if (arg == "--control-fifo")
            fifoPath = next();
        else if (arg == "--save")
            savePath = next();
        else
            return Usage();
    }
    if (imagePath.empty() || port == 0 || port > 65535)
        return Usage();

    std::unique_ptr<VirtualCard> card;
    try {
        card = std::make_unique<VirtualCard>(LoadCardImage(imagePath));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vcard: %s\n", e.what());
        return 1;
    }

    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP})
        sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    LineReader input{STDIN_FILENO, {}};
    bool inputOpen = true;
    // Standard input from a pipe is a controlling program: when it goes away
    // the card leaves with it instead of keeping the reader slot for good.
    struct stat inputStat{};
    const bool inputIsController =
        fstat(STDIN_FILENO, &inputStat) == 0 && (S_ISFIFO(inputStat.st_mode) || S_ISSOCK(inputStat.st_mode));
    LineReader fifo;
    bool fifoMade = false;
    if (!fifoPath.empty()) {
        fifoMade = mkfifo(fifoPath.c_str(), 0600) == 0;
        if (!fifoMade && errno != EEXIST) {
            std::fprintf(stderr, "vcard: cannot make control FIFO %s: %s\n", fifoPath.c_str(), std::strerror(errno));
            return 1;
        }
        // Opened for writing too, so the FIFO never reports end of input.
        fifo.fd = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fifo.fd < 0) {
            std::fprintf(stderr, "vcard: cannot open control FIFO %s\n", fifoPath.c_str());
            return 1;
        }
    }

    VpcdConnection vpcd(static_cast<std::uint16_t>(port));
    bool inserted = true;
    bool mute = false;
    bool waitingSaid = false;
    Say("ready port " + std::to_string(port));

    auto remove = [&]() {
        if (vpcd.IsOpen())
            vpcd.Close();
        card->PowerOff();
        inserted = false;
        Say("removed");
    };
    auto insert = [&]() {
        inserted = true;
        Say("inserted");
    };
    auto control = [&](const std::string& line) {
        if (line == "remove")
            remove();
        else if (line == "insert")
            insert();
        else if (line == "reset") {
            card->Reset();
            Say("reset");
        } else if (line == "mute") {
            mute = true;
            Say("muted");
        } else if (line == "unmute") {
            mute = false;
            Say("unmuted");
        } else if (line == "status")
            Say(std::string("status ") + (vpcd.IsOpen() ? "connected" : (inserted ? "connecting" : "removed"))
                + (mute ? " mute" : "") + " commands " + std::to_string(card->CommandCount()) + " protected "
                + std::to_string(card->ProtectedCommandCount()));
        else if (line == "quit")
            g_quit = 1;
        else if (!line.empty())
            Say("unknown command: " + line);
    };

    while (!g_quit) {
        if (g_remove) {
            g_remove = 0;
            remove();
        }
        if (g_insert) {
            g_insert = 0;
            insert();
        }
        if (g_reset) {
            g_reset = 0;
            control("reset");
        }
        if (inserted && !vpcd.IsOpen()) {
            if (vpcd.Connect()) {
                card->PowerOn();
                waitingSaid = false;
                Say("connected");
            } else if (!waitingSaid) {
                waitingSaid = true;
                Say("waiting for vpcd");
            }
        }

        pollfd fds[3];
        nfds_t count = 0;
        int vpcdIndex = -1, inputIndex = -1, fifoIndex = -1;
        if (vpcd.IsOpen()) {
            vpcdIndex = static_cast<int>(count);
            fds[count++] = {vpcd.Fd(), POLLIN, 0};
        }
        if (inputOpen) {
            inputIndex = static_cast<int>(count);
            fds[count++] = {STDIN_FILENO, POLLIN, 0};
        }
        if (fifo.fd >= 0) {
            fifoIndex = static_cast<int>(count);
            fds[count++] = {fifo.fd, POLLIN, 0};
        }
        int timeout = (inserted && !vpcd.IsOpen()) ? 200 : 500;
        int ready = poll(fds, count, timeout);
        if (ready <= 0)
            continue;

        std::vector<std::string> lines;
        if (inputIndex >= 0 && (fds[inputIndex].revents & (POLLIN | POLLHUP))) {
            inputOpen = input.Read(lines);
            if (!inputOpen && inputIsController)
                g_quit = 1;
        }
        if (fifoIndex >= 0 && (fds[fifoIndex].revents & POLLIN))
            fifo.Read(lines);
        for (const auto& line : lines)
            control(line);

        if (vpcdIndex >= 0 && vpcd.IsOpen() && (fds[vpcdIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::vector<Bytes> messages;
            if (!vpcd.Read(messages)) {
                Say("disconnected");
                card->PowerOff();
            }
            for (const auto& m : messages) {
                if (m.size() == 1) {
                    switch (m[0]) {
                    case 0: card->PowerOff(); break;
                    case 1: card->PowerOn(); break;
                    case 2: card->Reset(); break;
                    case 4: vpcd.Send(card->Atr()); break;
                    default: break;
                    }
                } else if (!mute && !m.empty()) {
                    vpcd.Send(card->Transmit(m));
                }
            }
        }
    }

    vpcd.Close();
    if (fifo.fd >= 0) {
        close(fifo.fd);
        if (fifoMade)
            unlink(fifoPath.c_str());
    }
    if (!savePath.empty()) {
        try {
            SaveCardImage(card->Snapshot(), savePath);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vcard: %s\n", e.what());
            return 1;
        }
    }
    Say("bye");
    return 0;
}
