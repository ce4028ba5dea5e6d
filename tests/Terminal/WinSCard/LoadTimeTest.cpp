// Linking the PC/SC layer does nothing at load time: its loggers are made on
// first use. The configuration beside this program turns log monitoring on,
// so a logger made by a static initialiser would have started the monitor
// thread before the test began.
#include "Terminal/WinSCard/Card.h"
#include "Terminal/WinSCard/CardReader.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <thread>

namespace {

int ThreadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(tasks);
    }
    return count;
}

TEST(LoadTime, LoggersAreMadeOnFirstUseNotAtLoad)
{
    EXPECT_EQ(ThreadCount(), 1);

    using namespace Dov::Ziruvorozo::Terminal::WinSCard;
    ASSERT_NE(Card::GetLog(), nullptr);
    EXPECT_EQ(CardReader::GetLog(), Card::GetLog());
    // Now the configuration has been read and its monitor runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ThreadCount() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(ThreadCount(), 2);
}

} // namespace
