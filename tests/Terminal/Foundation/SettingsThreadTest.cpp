// The shared parse of the configuration file from several threads at once,
// as the PKCS#11 module's sessions read their settings, while the file is
// replaced under them.
#include "Terminal/Foundation/SettingsFile.h"

#include <gtest/gtest.h>

#include "TempDir.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Dov::Ziruvorozo::Terminal;

TEST(SettingsFile, ReadersOnSeveralThreadsWhileTheFileIsReplaced)
{
    TempDir dir;
    const std::string path = dir.Write("module.cfg", "[S]\nValue = one\n");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const auto file = SettingsFile::Read(path);
                const std::string value = file->Entries().GetString("S", "Value", "");
                if (file->Result() != 0 || (value != "one" && value != "two"))
                    ++wrong;
            }
        });
    // Each state is written aside and renamed into place, so a reader sees
    // one state whole.
    for (int round = 0; round < 200; ++round) {
        const std::string next = dir.Write("next.cfg", round % 2 ? "[S]\nValue = one\n" : "[S]\nValue = two\n");
        ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    }
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(SettingsFile::Read(path)->Entries().GetString("S", "Value", ""), "one");
}
