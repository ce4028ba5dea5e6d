#pragma once

// The search for a configuration's keys and PINs in a program's process,
// from the test's own: the program is run twice, once as it is and once
// keeping the file's text itself (the control, whose memory the search must
// find them in), and stops at points of its own (PausingChild::StopAt), at
// each of which its memory, live and freed, is searched. What the search
// counted at each point is printed, the figures of a run.

#include "tests/Terminal/Support/PausingChild.h"
#include "tests/Terminal/Support/ProcessMemory.h"
#include "tests/Terminal/Support/SecretConfiguration.h"
#include "tests/Terminal/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace ConfigurationScan {

// A copy of a program or module, `name` in a folder of its own, with a
// configuration of random keys beside it (its path + ".cfg", where the card
// library looks). The log is on, so that the program reads the file for its
// log settings too.
class Placed {
    // First made, last gone: the copy lives in it.
    TempFolder folder;

public:
    Placed(const std::string& original, const std::string& name) : path(folder.path + "/" + name)
    {
        std::filesystem::copy_file(original, path);
        configuration.Write(path + ".cfg", "[Log]\nIsEnabled = true\nLogLevel = DEBUG\n[LogBackends]\nDEFAULT = " +
                                               folder.path + "/Program.log\n");
    }

    const std::string path;
    const SecretConfiguration::File configuration;
};

// `program` with `arguments` and then "plain" or "keep-file"; it must stop
// at each of `points` in turn and then end well.
inline void ExpectNoSecretAtAnyPoint(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& points,
                                     const SecretConfiguration::File& configuration)
{
    const auto patterns = configuration.Patterns();
    for (const bool keepsTheFile : {false, true}) {
        const std::string mode = keepsTheFile ? "keep-file" : "plain";
        SCOPED_TRACE(mode);
        std::vector<std::string> all = arguments;
        all.push_back(mode);
        PausingChild child(program, all);
        for (const std::string& point : points) {
            SCOPED_TRACE(point);
            ASSERT_EQ(child.NextPoint(), point) << "the program ended or hung before " << point;
            const auto counts = ProcessMemory::Count(child.Pid(), patterns);
            ASSERT_EQ(counts.size(), configuration.secrets.size());
            std::string figures = mode + ", " + point + ":";
            for (const int count : counts)
                figures += " " + std::to_string(count);
            std::cout << figures << std::endl;
            for (std::size_t i = 0; i < counts.size(); ++i) {
                const auto& secret = configuration.secrets[i];
                ASSERT_GE(counts[i], 0) << "the program's memory could not be read";
                if (!keepsTheFile) {
                    EXPECT_EQ(counts[i], 0) << secret.name << " found in the program's memory";
                } else if (secret.text) {
                    EXPECT_GE(counts[i], 1) << secret.name << " not found: the search misses what the program holds";
                }
            }
            child.GoOn();
        }
        const auto status = child.End();
        ASSERT_TRUE(status) << "the program hung";
        ASSERT_TRUE(WIFEXITED(*status)) << "the program died (status " << *status << ")";
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
}

} // namespace ConfigurationScan
