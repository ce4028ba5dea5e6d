#pragma once

// A private folder holding the module's "Pkcs11" log, with the configuration
// text that enables it at debug level. Removed with its files at the end.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pkcs11Test {

class LogFolder {
public:
    struct Line {
        std::string severity; // "Debug", "Error", ...
        std::string text;     // after "Pkcs11 : "
    };

    LogFolder()
    {
        char pattern[] = "/tmp/kestrona-p11-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary folder");
        path = pattern;
        logPath = path + "/Pkcs11.log";
    }

    ~LogFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    LogFolder(const LogFolder&) = delete;
    LogFolder& operator=(const LogFolder&) = delete;

    // The configuration that enables the log, one entry a line.
    std::string Configuration() const
    {
        return "[Log]\nIsEnabled = true\nLogLevel = DEBUG\n[LogBackends]\nPkcs11 = " + logPath + "\nDEFAULT = " +
               path + "/Other.log\n";
    }

    // Writes the configuration to `file`, followed by `more`; returns `file`.
    std::string WriteConfiguration(const std::string& file, const std::string& more = std::string()) const
    {
        std::ofstream(file) << Configuration() << more;
        return file;
    }

    std::vector<Line> Lines() const
    {
        std::vector<Line> lines;
        std::ifstream in(logPath);
        static const std::regex layout(R"(^\[P\.\d+, [^;]+; (\w+)\]: Pkcs11 : (.*)$)");
        std::smatch match;
        for (std::string line; std::getline(in, line);) {
            if (std::regex_match(line, match, layout))
                lines.push_back({match[1], match[2]});
            else
                ADD_FAILURE() << "unexpected log line: " << line;
        }
        return lines;
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& line : Lines())
            texts.push_back(line.text);
        return texts;
    }

    void Clear() const { std::ofstream(logPath, std::ios::trunc); }

    std::string path;

private:
    std::string logPath;
};

} // namespace Pkcs11Test
