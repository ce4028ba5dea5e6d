// How long the card manager window's GUI thread stops (its event loop does
// not run) while the window loads a card whose every command the card
// answers only after a delay, as a slow reader or card would.
//
// The window runs on the tests' bench (the scripted PC/SC service, a virtual
// activated eID card with a portrait). A precise 2 ms heartbeat on the GUI
// thread stamps each tick; then the load starts, either as a reload of the
// card shown ("reload": the window's LoadData, which finds most of the card
// in its object cache) or as a fresh card put into the reader ("insert":
// the whole card read). The event loop runs until the load has ended (the
// window idle, no pool thread busy) and the events queued by then have run.
// Printed per run: the longest time between two ticks, the card commands
// sent within it (and how many of them the GUI thread sent itself), the
// commands of the whole load and its duration.
//
//   QT_QPA_PLATFORM=offscreen window_stall_probe [delay_ms ...]   (default: 10 30)
#include "tests/manager/WindowBench.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace ManagerTesting;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Runs = 3;
constexpr int HeartbeatMs = 2;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Command {
    Clock::time_point sent;
    // Sent by the GUI thread itself, rather than waited for by it.
    bool byGuiThread;
};

// When and from which thread each card command was sent, and how long the
// card waits before it answers; shared by every card put into the reader.
class CommandLog {
public:
    void Note()
    {
        const bool byGui = QThread::currentThread() == QCoreApplication::instance()->thread();
        const std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({Clock::now(), byGui});
    }

    std::vector<Command> SentSince(Clock::time_point start)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::vector<Command> since;
        std::copy_if(sent.begin(), sent.end(), std::back_inserter(since),
                     [start](const Command& c) { return c.sent >= start; });
        return since;
    }

    std::atomic<int> delayMs{0};

private:
    std::mutex mutex;
    std::vector<Command> sent;
};

// A fresh virtual card on `image` in the reader, slowed down before the
// reader shows it, so that not one of its commands goes at full speed.
void InsertSlowCard(const std::string& reader, const Vcard::CardImage& image, const std::shared_ptr<CommandLog>& log)
{
    auto card = std::make_shared<Vcard::VirtualCard>(image);
    FakePcsc::SetResponder(reader, [card, log](const FakePcsc::Bytes& command) {
        log->Note();
        std::this_thread::sleep_for(std::chrono::milliseconds(log->delayMs.load()));
        return card->Transmit(command);
    });
    FakePcsc::SetResetHandler(reader, [card] { return card->Reset(); });
    FakePcsc::InsertCard(reader, image.atr);
}

bool Settled(const WindowBench& bench)
{
    return bench.Idle() && QThreadPool::globalInstance()->activeThreadCount() == 0;
}

struct Run {
    double longestStopMs = 0;
    double stopAtMs = 0; // from the load's trigger to the stop's start
    long commandsDuringStop = 0;
    long byGuiThread = 0; // of those during the stop
    long loadCommands = 0;
    double loadMs = 0;
    bool ended = false;
};

// One load, started by `trigger` and timed by the heartbeat. The load has
// begun once a tick finds the window busy, or once `trigger`'s queued
// `begun` call has run.
Run MeasureLoad(WindowBench& bench, CommandLog& log,
                const std::function<void(const std::function<void()>& begun)>& trigger)
{
    std::vector<Clock::time_point> ticks;
    ticks.reserve(1 << 16);
    QEventLoop loop;
    bool started = false;
    bool finishing = false;
    bool hung = false;

    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(HeartbeatMs);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        ticks.push_back(Clock::now());
        started = started || !bench.Idle();
        if (!started || finishing || !Settled(bench))
            return;
        finishing = true;
        // Two hops: what the load's last events post still runs before the end.
        QMetaObject::invokeMethod(
            &loop, [&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); },
            Qt::QueuedConnection);
    });
    QTimer::singleShot(HangMs, &loop, [&] {
        hung = true;
        loop.quit();
    });

    const Clock::time_point start = Clock::now();
    trigger([&started] { started = true; });
    heartbeat.start();
    loop.exec();
    const Clock::time_point end = Clock::now();
    heartbeat.stop();

    Clock::time_point previous = start;
    Clock::time_point stopStart = start;
    Clock::time_point stopEnd = start;
    ticks.push_back(end);
    for (const Clock::time_point tick : ticks) {
        if (tick - previous > stopEnd - stopStart) {
            stopStart = previous;
            stopEnd = tick;
        }
        previous = tick;
    }
    const auto sent = log.SentSince(start);
    Run run;
    run.ended = !hung;
    run.longestStopMs = Ms(stopEnd - stopStart);
    run.stopAtMs = Ms(stopStart - start);
    for (const Command& command : sent)
        if (command.sent >= stopStart && command.sent < stopEnd) {
            ++run.commandsDuringStop;
            run.byGuiThread += command.byGuiThread ? 1 : 0;
        }
    run.loadCommands = static_cast<long>(sent.size());
    run.loadMs = Ms(end - start);
    return run;
}

// The window's own reload of the card it shows.
void Reload(WindowBench& bench, const std::function<void()>& begun)
{
    QMetaObject::invokeMethod(bench.window.get(), "LoadData", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(ReaderA)));
    // Posted events keep their order: this runs once LoadData has made the window busy.
    QMetaObject::invokeMethod(bench.window.get(), begun, Qt::QueuedConnection);
}

} // namespace

int main(int argc, char** argv)
{
    // The window's settings store in a folder of its own, gone at the end.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    NameTestApplication();

    std::vector<int> delays;
    for (int i = 1; i < argc; ++i)
        delays.push_back(std::atoi(argv[i]));
    if (delays.empty())
        delays = {10, 30};

    auto holder = HolderImage();
    holder.appletStatus = 4;
    const auto image = WithFamilyKeys(Vcard::WithAtr(holder, DovEidAtr), DovEidAtr);
    const auto log = std::make_shared<CommandLog>();
    WindowBench bench;
    FakePcsc::AddReader(ReaderA);
    InsertSlowCard(ReaderA, image, log);
    bench.Open();
    const auto activated = [&bench] {
        return bench.LabelText("lCardStatusIconText") == QStringLiteral("Activated");
    };
    if (!bench.WaitLoaded(ReaderA) || !activated()) {
        std::fprintf(stderr, "the first load of the card failed\n");
        return 1;
    }

    const auto reload = [&bench](const std::function<void()>& begun) { Reload(bench, begun); };
    const auto insert = [&](const std::function<void()>&) { InsertSlowCard(ReaderA, image, log); };
    const struct {
        const char* name;
        bool removeFirst;
        std::function<void(const std::function<void()>&)> trigger;
    } triggers[] = {{"reload", false, reload}, {"insert", true, insert}};

    std::printf("# heartbeat %d ms on the GUI thread; stop_at_ms from the load's trigger\n", HeartbeatMs);
    std::printf("%-8s %-7s %-3s %15s %20s %13s %13s %8s %10s\n", "delay_ms", "trigger", "run", "longest_stop_ms",
                "commands_during_stop", "by_gui_thread", "load_commands", "load_ms", "stop_at_ms");
    bool ok = true;
    for (const int delay : delays) {
        for (const auto& trigger : triggers) {
            for (int i = 1; i <= Runs; ++i) {
                if (trigger.removeFirst) {
                    // Out first, at full speed, and the window back at rest.
                    log->delayMs = 0;
                    FakePcsc::RemoveCard(ReaderA);
                    const bool gone = QTest::qWaitFor([&] {
                        QAction* entry = bench.Entry(ReaderA);
                        return entry != nullptr && !entry->isChecked() && Settled(bench);
                    }, HangMs);
                    WindowBench::Settle();
                    if (!gone) {
                        std::fprintf(stderr, "the window did not see the card go\n");
                        return 1;
                    }
                }
                log->delayMs = delay;
                const std::size_t boxes = bench.boxes.boxes.size();
                const Run run = MeasureLoad(bench, *log, trigger.trigger);
                const bool loaded = run.ended && bench.boxes.boxes.size() == boxes && activated()
                                    && bench.Entry(ReaderA)->isChecked();
                ok = ok && loaded;
                std::printf("%-8d %-7s %-3d %15.1f %20ld %13ld %13ld %8.0f %10.0f%s\n", delay, trigger.name, i,
                            run.longestStopMs, run.commandsDuringStop, run.byGuiThread, run.loadCommands, run.loadMs,
                            run.stopAtMs, loaded ? "" : "  (load failed)");
                std::fflush(stdout);
            }
        }
    }
    log->delayMs = 0;
    return ok ? 0 : 1;
}
