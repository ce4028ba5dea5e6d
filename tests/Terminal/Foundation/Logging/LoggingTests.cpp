// Logging end to end: configuration file -> loggers -> log files.
//
// The log manager is one per process. Each test writes a configuration file of
// its own and points the manager at it, and names its loggers after itself,
// so the tests pass in any order, alone or together in one process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/Log.h"
#include "Terminal/Foundation/LogManager.h"
#include "Terminal/Foundation/TerminalException.h"

using namespace Dov::Ziruvorozo::Terminal;
namespace fs = std::filesystem;

namespace {

// A fresh directory under the system temp folder for each test, removed with everything in it when
// the object is destroyed.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "kestrona-log-XXXXXX").string();
        // mkdtemp replaces the six X's inside pattern's own buffer, which is why pattern is a
        // writable string.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ignored);
    }
    // Joins a name onto the directory and returns it as text, ready to be put into configuration
    // values.
    std::string operator/(const std::string& name) const { return (path / name).string(); }

    fs::path path;
};

// Writes the file whole (rename) and gives it a modification time later than
// any given before, so the manager always sees a change.
void WriteConfig(const std::string& path, const std::string& text)
{
    // The last stamp set, in nanoseconds since the epoch, shared by every call in the process.
    static std::int64_t lastStamp = 0;
    const std::string temporary = path + ".tmp";
    {
        // The inner scope closes the stream, so the text is flushed before the rename.
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
    }
    fs::rename(temporary, path);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t stamp = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    // Two writes within the clock's resolution would get equal stamps, so a stamp not above the
    // last is moved to 1 ms past it; a stamp equal to the last becomes last + 1000000 ns.
    if (stamp <= lastStamp)
        stamp = lastStamp + 1000000;
    lastStamp = stamp;
    // Access and modification times both take the stamp, split into seconds and nanoseconds:
    // 1500000000 ns gives {1, 500000000}.
    const timespec times[2] = {{stamp / 1000000000, stamp % 1000000000}, {stamp / 1000000000, stamp % 1000000000}};
    // A fatal assertion in a void helper only returns from the helper; the test goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A configuration with every logger not named in `backends` sent to a file
// no test reads.
std::string Config(const TempDir& dir, const std::string& logSection, const std::string& backends)
{
    // logSection goes under [Log] and backends after the DEFAULT line of [LogBackends]; either may
    // hold several lines joined with \n.
    return "[Log]\n" + logSection + "\n[LogBackends]\nDEFAULT = " + (dir / "Other.txt") + "\n" + backends + "\n";
}

// Each test points the one manager at test.cfg in its own directory. UseConfiguration reads the
// file before it returns, and its errors reach the caller.
void Apply(const TempDir& dir, const std::string& text)
{
    const std::string path = dir / "test.cfg";
    WriteConfig(path, text);
    LogManager::Instance().UseConfiguration(path);
}

// Lines without their newline; a file that cannot be opened gives none.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A file that cannot be opened reads as empty text.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Contains(const std::string& path, const std::string& text)
{
    return ReadAll(path).find(text) != std::string::npos;
}

// Every level, most severe first; tests loop over it to write one marker per level.
const std::vector<LogLevel> _allLevels = {LogLevel::Critical, LogLevel::Error, LogLevel::Warning, LogLevel::Info,
                                          LogLevel::Debug};

// A text unique to each level, so a file's content shows which levels were written.
std::string Marker(LogLevel level)
{
    return "marker-level-" + std::to_string(static_cast<int>(level)) + ";";
}

} // namespace

TEST(Logging, ConfigurationBesideTheBinaryEnablesLogging)
{
    TempDir dir;
    // The configuration beside the binary is the module path with .cfg appended.
    const std::string beside = GetDllPathAndName() + ".cfg";
    ASSERT_NE(GetDllPathAndName(), "");
    // The destructor removes that file when the test body ends, also after a failed ASSERT, so no
    // later test sees it.
    struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } cleanup{beside};
    WriteConfig(beside, Config(dir, "IsEnabled = yes", "Beside = " + (dir / "Beside.txt")));

    // An empty path means the module's own configuration file.
    LogManager::Instance().UseConfiguration("");
    EXPECT_EQ(LogManager::Instance().ConfigurationPath(), beside);

    Log* logger = LogManager::Instance().GetLogger("Beside");
    ASSERT_NE(logger, nullptr);
    // GetLogger returns the same object for the same name.
    EXPECT_EQ(logger, LogManager::Instance().GetLogger("Beside"));
    EXPECT_TRUE(logger->Enabled());
    logger->Append(LogLevel::Info, "written because the file beside the binary says so");
    // Each line carries the logger's name, then " : ", then the text.
    EXPECT_TRUE(Contains(dir / "Beside.txt", "Beside : written because the file beside the binary says so"));
}

TEST(Logging, LinesHaveTheBackEndLayout)
{
    TempDir dir;
    Apply(dir, Config(dir, "IsEnabled = true\nLogLevel = DEBUG", "Layout = " + (dir / "Layout.txt")));
    Log* logger = LogManager::Instance().GetLogger("Layout");

    logger->Append(LogLevel::Critical, "critical text");
    logger->Append(LogLevel::Error, "error text");
    logger->Append(LogLevel::Warning, "warning text");
    logger->Append(LogLevel::Info, "info text");
    logger->Append(LogLevel::Debug, "debug text");
    // An exception given with the text is appended after a blank as its what().
    logger->Append(LogLevel::Error, "failed:", std::runtime_error("the reason"));

    const std::vector<std::string> lines = ReadLines(dir / "Layout.txt");
    // The first line is the manager's own Debug note that the logger started, written because the
    // level is DEBUG.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Debug", "Log Layout initialized"}, {"Critical", "critical text"}, {"Error", "error text"},
        {"Warning", "warning text"},         {"Informational", "info text"}, {"Debug", "debug text"},
        {"Error", "failed: the reason"},
    };
    ASSERT_EQ(lines.size(), expected.size());
    // Month abbreviation, day, and time to the millisecond; the year is not part of the stamp.
    const std::string stamp = R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{2} \d{2}:\d{2}:\d{2}\.\d{3})";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Whole-line match: a process number after "P.", the stamp, the level's long name, then
        // the logger name and the text.
        const std::regex layout(R"(^\[P\.\d+, )" + stamp + "; " + expected[i].first + R"(\]: Layout : )" +
                                expected[i].second + "$");
        EXPECT_TRUE(std::regex_match(lines[i], layout)) << lines[i];
    }

    // The byte count used for rolling is the file's real size.
    EXPECT_EQ(logger->File()->bytesWritten, fs::file_size(dir / "Layout.txt"));
}

TEST(Logging, LevelFiltersLines)
{
    struct Case {
        const char* word;
        std::vector<LogLevel> written;
    };
    // Each word turns on its own level and every more severe one.
    const std::vector<Case> cases = {
        {"CRITICAL", {LogLevel::Critical}},
        {"ERR", {LogLevel::Critical, LogLevel::Error}},
        {"WARN", {LogLevel::Critical, LogLevel::Error, LogLevel::Warning}},
        {"INFO", {LogLevel::Critical, LogLevel::Error, LogLevel::Warning, LogLevel::Info}},
        {"DEBUG", _allLevels},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // A logger and a file per case, so each file holds only that case's markers.
        const std::string name = std::string("Level_") + c.word;
        const std::string file = dir / (name + ".txt");
        Apply(dir, Config(dir, std::string("IsEnabled = 1\nLogLevel = ") + c.word, name + " = " + file));
        Log* logger = LogManager::Instance().GetLogger(name);
        for (LogLevel level : _allLevels) {
            logger->Append(level, Marker(level));
            const bool expected = std::find(c.written.begin(), c.written.end(), level) != c.written.end();
            // IsEnabled(level) must agree with what reaches the file.
            EXPECT_EQ(logger->IsEnabled(level), expected);
        }
        const std::string text = ReadAll(file);
        for (LogLevel level : _allLevels) {
            const bool expected = std::find(c.written.begin(), c.written.end(), level) != c.written.end();
            EXPECT_EQ(text.find(Marker(level)) != std::string::npos, expected) << static_cast<int>(level);
        }
    }

    // Words are case-sensitive: "debug" is no level and leaves the one in force.
    const std::string file = dir / "Unknown.txt";
    Apply(dir, Config(dir, "IsEnabled = 1\nLogLevel = WARN", "Level_Unknown = " + file));
    Log* logger = LogManager::Instance().GetLogger("Level_Unknown");
    Apply(dir, Config(dir, "IsEnabled = 1\nLogLevel = debug", "Level_Unknown = " + file));
    EXPECT_EQ(logger->Level(), LogLevel::Warning);
    logger->Append(LogLevel::Info, "info after unknown word");
    EXPECT_FALSE(Contains(file, "info after unknown word"));
}

TEST(Logging, TerminalAndWinSCardNeverWriteDebugLines)
{
    TempDir dir;
    Apply(dir, Config(dir, "IsEnabled = yes\nLogLevel = DEBUG",
                      "Terminal = " + (dir / "Terminal.txt") + "\nWinSCard = " + (dir / "WinSCard.txt") +
                          "\nPkcs11 = " + (dir / "Pkcs11.txt")));
    for (const char* name : {"Terminal", "WinSCard", "Pkcs11"}) {
        SCOPED_TRACE(name);
        // Terminal and WinSCard are held at Info even under DEBUG, so neither their debug lines
        // nor the Debug "initialized" note appear. Pkcs11 shows that the same file does allow
        // Debug.
        const bool capped = std::string(name) != "Pkcs11";
        Log* logger = LogManager::Instance().GetLogger(name);
        EXPECT_EQ(logger->Level(), capped ? LogLevel::Info : LogLevel::Debug);
        logger->Append(LogLevel::Info, "info line");
        logger->Append(LogLevel::Debug, "debug line");
        const std::string text = ReadAll(dir / (std::string(name) + ".txt"));
        EXPECT_NE(text.find("info line"), std::string::npos);
        EXPECT_EQ(text.find("debug line") == std::string::npos, capped);
        EXPECT_EQ(text.find(" initialized") == std::string::npos, capped);
    }
}

TEST(Logging, RollingBySizeKeepsNumberedFilesNewestFirst)
{
    TempDir dir;
    // FileRollMaxSize counts kilobytes: 1 rolls a file once it passes 1024 bytes, as the size
    // checks below show. FileRollCount 3 keeps Roll1 to Roll3.
    Apply(dir, Config(dir, "IsEnabled = yes\nIsFileRollingEnabled = yes\nFileRollCount = 3\nFileRollMaxSize = 1",
                      "Roll = " + (dir / "Roll.log")));
    Log* logger = LogManager::Instance().GetLogger("Roll");
    const std::string padding(200, 'x');
    // Forty lines of a little over 200 bytes each roll the file several times, more often than
    // three files can hold, so the oldest files are dropped.
    for (int i = 0; i < 40; ++i)
        logger->Append(LogLevel::Info, "line " + std::to_string(i) + " " + padding);
    // Short enough never to roll: the current file is not empty at the end.
    logger->Append(LogLevel::Info, "line 40 ");

    for (const char* name : {"Roll.log", "Roll1.log", "Roll2.log", "Roll3.log"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_FALSE(fs::exists(dir / "Roll4.log"));

    // Rolled files hold just over the roll size: one line beyond 1024 bytes.
    for (const char* name : {"Roll1.log", "Roll2.log", "Roll3.log"}) {
        const auto size = fs::file_size(dir / name);
        EXPECT_GT(size, 1024u) << name;
        EXPECT_LT(size, 1024u + 300u) << name;
    }

    // First line number of each file: the current file is the newest, then 1, 2, 3.
    auto firstLine = [&](const char* name) {
        const std::vector<std::string> lines = ReadLines(dir / name);
        EXPECT_FALSE(lines.empty()) << name;
        // The conditional yields a temporary string, and binding it to the reference extends its
        // life, so an empty file still gives a valid empty line.
        const std::string& line = lines.empty() ? std::string() : lines.front();
        const auto at = line.find(": Roll : line ");
        return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 14);
    };
    const int current = firstLine("Roll.log"), first = firstLine("Roll1.log"), second = firstLine("Roll2.log"),
              third = firstLine("Roll3.log");
    // Numbers fall from the current file to Roll3, so Roll1 is the newest rolled file. Roll3 not
    // starting at 0 means the files holding the first lines written are gone.
    EXPECT_GT(current, first);
    EXPECT_GT(first, second);
    EXPECT_GT(second, third);
    EXPECT_GT(third, 0) << "the oldest lines were deleted";
    EXPECT_TRUE(Contains(dir / "Roll.log", "line 40 "));
}

TEST(Logging, RollCountZeroNeverRolls)
{
    TempDir dir;
    Apply(dir, Config(dir, "IsEnabled = yes\nIsFileRollingEnabled = yes\nFileRollCount = 0\nFileRollMaxSize = 1",
                      "NoRoll = " + (dir / "NoRoll.txt")));
    Log* logger = LogManager::Instance().GetLogger("NoRoll");
    for (int i = 0; i < 20; ++i)
        logger->Append(LogLevel::Info, std::string(200, 'y'));
    // Count 0 turns rolling off even with rolling enabled and a 1 KB limit: twenty lines of 200
    // bytes pass 4000 bytes in one file.
    EXPECT_GT(fs::file_size(dir / "NoRoll.txt"), 4000u);
    EXPECT_FALSE(fs::exists(dir / "NoRoll1.txt"));
}

TEST(Logging, TwoLoggersShareOneFile)
{
    TempDir dir;
    const std::string file = dir / "Shared.txt";
    Apply(dir, Config(dir, "IsEnabled = yes\nIsFileRollingEnabled = yes\nFileRollCount = 2\nFileRollMaxSize = 1",
                      "ShareA = " + file + "\nShareB = " + file));
    Log* a = LogManager::Instance().GetLogger("ShareA");
    Log* b = LogManager::Instance().GetLogger("ShareB");
    // Loggers naming the same path share one file record, so Log::Files() lists that path once.
    ASSERT_NE(a->File(), nullptr);
    EXPECT_EQ(a->File(), b->File());
    int records = 0;
    for (const auto& record : Log::Files())
        records += record->path == file ? 1 : 0;
    EXPECT_EQ(records, 1);

    a->Append(LogLevel::Info, "first from A");
    b->Append(LogLevel::Info, "second from B");
    a->Append(LogLevel::Info, "third from A");
    std::vector<std::string> lines = ReadLines(file);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("ShareA : first from A"), std::string::npos);
    EXPECT_NE(lines[1].find("ShareB : second from B"), std::string::npos);
    EXPECT_NE(lines[2].find("ShareA : third from A"), std::string::npos);

    // Neither logger alone passes 1024 bytes; together they do and the file rolls.
    a->Append(LogLevel::Info, std::string(500, 'a'));
    EXPECT_FALSE(fs::exists(dir / "Shared1.txt"));
    b->Append(LogLevel::Info, std::string(500, 'b'));
    // The roll follows the write that crosses the limit, so the current file then holds only the
    // two later lines.
    EXPECT_TRUE(fs::exists(dir / "Shared1.txt"));
    a->Append(LogLevel::Info, "after the roll from A");
    b->Append(LogLevel::Info, "after the roll from B");
    lines = ReadLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("after the roll from A"), std::string::npos);
    EXPECT_NE(lines[1].find("after the roll from B"), std::string::npos);
}

// Writers on several threads, two loggers on one rolling file: every line
// arrives whole in exactly one of the files.
TEST(Logging, ConcurrentWritersLoseNoLinesAcrossRolls)
{
    TempDir dir;
    const std::string file = dir / "Busy.txt";
    // A 4 KB limit and 100 kept files: a thousand short lines roll the file several times but come
    // nowhere near 100 files.
    Apply(dir, Config(dir, "IsEnabled = yes\nIsFileRollingEnabled = yes\nFileRollCount = 100\nFileRollMaxSize = 4",
                      "BusyA = " + file + "\nBusyB = " + file));
    Log* loggers[] = {LogManager::Instance().GetLogger("BusyA"), LogManager::Instance().GetLogger("BusyB")};
    constexpr int threads = 4, perThread = 250;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                loggers[i % 2]->Append(LogLevel::Info, "t" + std::to_string(t) + " n" + std::to_string(i) + " end");
        });
    for (auto& worker : workers)
        worker.join();

    ASSERT_TRUE(fs::exists(dir / "Busy5.txt")) << "the file rolled several times";
    EXPECT_FALSE(fs::exists(dir / "Busy100.txt"));
    // .{19} covers the stamp: "Jan 01 00:00:00.000" is 19 characters.
    const std::regex whole(R"(^\[P\.\d+, .{19}; Informational\]: Busy[AB] : t\d n\d+ end$)");
    std::set<std::string> seen;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        // Only the Busy files are read; Other.txt and test.cfg in the same directory are skipped.
        if (entry.path().filename().string().rfind("Busy", 0) != 0)
            continue;
        for (const std::string& line : ReadLines(entry.path().string())) {
            EXPECT_TRUE(std::regex_match(line, whole)) << line;
            const auto at = line.find(" : t");
            // The part from " : t" is unique to each thread and index, so a repeat means a
            // duplicated line, and the final count rules out a lost one.
            EXPECT_TRUE(seen.insert(line.substr(at)).second) << line;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * perThread));
}

TEST(Logging, MonitoringRereadsAChangedFile)
{
    TempDir dir;
    const std::string file = dir / "Monitored.txt";
    const std::string backends = "Monitored = " + file;
    Apply(dir, Config(dir, "IsEnabled = no\nIsMonitoringEnabled = yes", backends));
    EXPECT_TRUE(LogManager::Instance().IsMonitoringEnabled());
    // With monitoring on and no interval in the file, the interval reads 3000.
    EXPECT_EQ(LogManager::Instance().MonitoringInterval(), 3000);
    Log* logger = LogManager::Instance().GetLogger("Monitored");
    logger->Append(LogLevel::Info, "while off");
    // A disabled logger does not even create its file.
    EXPECT_FALSE(fs::exists(file));

    // Only the timer re-reads the file from here on.
    WriteConfig(dir / "test.cfg", Config(dir, "IsEnabled = yes\nIsMonitoringEnabled = yes", backends));
    // A few intervals on a busy machine; the deadline is for a timer that never reads.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 50 ms until the timer has re-read the file and enabled the logger, or until the
    // deadline passes.
    while (!logger->Enabled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(logger->Enabled());
    logger->Append(LogLevel::Info, "after the change");
    EXPECT_TRUE(Contains(file, "Monitored : after the change"));
    // The line appended while disabled never reached the file.
    EXPECT_FALSE(Contains(file, "while off"));
}

TEST(Logging, DisabledLoggerWritesNothing)
{
    TempDir dir;
    const std::string file = dir / "Quiet.txt";
    Apply(dir, Config(dir, "IsEnabled = no\nLogLevel = DEBUG", "Quiet = " + file));
    Log* logger = LogManager::Instance().GetLogger("Quiet");
    for (LogLevel level : _allLevels)
        logger->Append(level, Marker(level));
    // No level, Critical included, creates the file while disabled.
    EXPECT_FALSE(fs::exists(file));

    // Switched on, then off again: it keeps its file but writes nothing more.
    Apply(dir, Config(dir, "IsEnabled = yes\nLogLevel = DEBUG", "Quiet = " + file));
    logger->Append(LogLevel::Info, "while on");
    Apply(dir, Config(dir, "IsEnabled = no\nLogLevel = DEBUG", "Quiet = " + file));
    logger->Append(LogLevel::Critical, "while off again");
    EXPECT_TRUE(Contains(file, "while on"));
    EXPECT_FALSE(Contains(file, "while off again"));
}

// A roll that fails (here: the numbered file is a non-empty directory, so the
// rename fails) must leave the shared file usable by every logger on it.
TEST(Logging, FailedRollReopensTheFileForEverySharer)
{
    TempDir dir;
    const std::string file = dir / "Broken.txt";
    // Created before Apply, so the directory is in place at the first roll.
    fs::create_directories(dir.path / "Broken1.txt" / "blocker");
    Apply(dir, Config(dir, "IsEnabled = yes\nIsFileRollingEnabled = yes\nFileRollCount = 1\nFileRollMaxSize = 1",
                      "BrokenA = " + file + "\nBrokenB = " + file));
    Log* a = LogManager::Instance().GetLogger("BrokenA");
    Log* b = LogManager::Instance().GetLogger("BrokenB");
    ASSERT_EQ(a->File(), b->File());

    for (int i = 0; i < 6; ++i)
        a->Append(LogLevel::Info, std::string(200, 'z'));
    // The file passing 1024 bytes shows the limit was crossed, and it still holds those lines
    // because the rename did not happen.
    ASSERT_GT(fs::file_size(file), 1024u) << "the roll was attempted";
    EXPECT_TRUE(fs::is_directory(dir.path / "Broken1.txt"));

    a->Append(LogLevel::Info, "A after the failed roll");
    b->Append(LogLevel::Info, "B after the failed roll");
    EXPECT_TRUE(Contains(file, "BrokenA : A after the failed roll"));
    EXPECT_TRUE(Contains(file, "BrokenB : B after the failed roll"));
    EXPECT_EQ(a->File(), b->File());
    // handle is read atomically; it is not null after the failure, so the sharers write to a
    // reopened file.
    EXPECT_NE(a->File()->handle.load(), nullptr);
}

TEST(Logging, ConfigurationErrors)
{
    TempDir dir;
    const std::string file = dir / "Kept.txt";
    Apply(dir, Config(dir, "IsEnabled = yes", "Kept = " + file));
    Log* kept = LogManager::Instance().GetLogger("Kept");

    // A broken file is reported with its line; the loggers keep what they had.
    try {
        // The error comes out of UseConfiguration and names the bad line of the file, here its
        // third.
        Apply(dir, "[Log]\nIsEnabled = no\nthis line has no separator\n");
        FAIL() << "no exception";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, ErrorCode::InvalidConfiguration);
        EXPECT_EQ(e.message, "Invalid log configuration at line 3");
    }
    EXPECT_TRUE(kept->Enabled());
    kept->Append(LogLevel::Info, "still writing");
    EXPECT_TRUE(Contains(file, "still writing"));

    try {
        // A null logger is refused with InvalidArgument.
        LogManager::Instance().InitializeLogger(nullptr);
        FAIL() << "no exception";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, ErrorCode::InvalidArgument);
        EXPECT_EQ(e.message, "Logger is required");
    }
}

// A logger whose file cannot be opened reports it, but the loggers after it
// still take the new configuration.
TEST(Logging, UnopenableFileFailsOnlyItsOwnLogger)
{
    TempDir dir;
    const std::string good = dir / "Good.txt";
    // Bad's file lies in a directory that does not exist, so it cannot be opened once logging is
    // on.
    const std::string backends = "Bad = " + (dir / "missing/Bad.txt") + "\nGood = " + good;
    // Disabled first, so creating the loggers opens no file and the failure only comes with the
    // next Apply.
    Apply(dir, Config(dir, "IsEnabled = no", backends));
    Log* bad = LogManager::Instance().GetLogger("Bad");
    Log* goodLogger = LogManager::Instance().GetLogger("Good");

    try {
        Apply(dir, Config(dir, "IsEnabled = yes", backends));
        FAIL() << "no exception";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.code, ErrorCode::InvalidConfiguration);
        EXPECT_EQ(e.message, "Unable to initialize Log token. Check the logging configuration.");
    }
    goodLogger->Append(LogLevel::Info, "good line");
    bad->Append(LogLevel::Info, "bad line");
    EXPECT_TRUE(Contains(good, "good line"));
    // Nothing creates the missing directory, so Bad's line is lost.
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // The non-throwing accessor hands out the same logger.
    EXPECT_EQ(LogManager::Logger("Bad"), bad);
    EXPECT_EQ(LogManager::Logger("Good"), goodLogger);
}

TEST(Logging, BuildFileNamePutsTheIndexBeforeTheExtension)
{
    struct Case {
        const char* path;
        int index;
        const char* expected;
    };
    // The index goes before the last dot of the file name. A dot only in a directory, as in
    // a.b/log, is not used, so the index is appended. Index 0 leaves the path unchanged.
    const Case cases[] = {
        {"Logs/Log.txt", 0, "Logs/Log.txt"},
        {"Logs/Log.txt", 1, "Logs/Log1.txt"},
        {"Logs/Log.txt", 5, "Logs/Log5.txt"},
        {"Log.txt", 1, "Log1.txt"},
        {"/var/log/kestrona", 3, "/var/log/kestrona3"},
        {"a.b/log", 2, "a.b/log2"},
        {"C:\\logs\\x.y.log", 4, "C:\\logs\\x.y4.log"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Log::BuildFileName(c.path, c.index), c.expected) << c.path << " " << c.index;
}

TEST(Logging, LogLevelReadsFromAStreamOnlyOnSuccess)
{
    LogLevel level = LogLevel::Info;
    // The stream reads the level's number, and 4 gives Warning here.
    std::istringstream("4") >> level;
    EXPECT_EQ(level, LogLevel::Warning);
    // A failed read leaves the level as it was.
    std::istringstream("x") >> level;
    EXPECT_EQ(level, LogLevel::Warning);
}
