#pragma once

// The "Pkcs11" log of a unit test process: the module's code is linked into
// the test, and its logger writes to a private file at debug level.

#include "Terminal/Foundation/LogManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pkcs11Test {

class UnitLog {
public:
    struct Line {
        std::string severity;
        std::string text;
    };

    static UnitLog& Get()
    {
        static UnitLog log;
        return log;
    }

    std::vector<Line> Lines() const
    {
        std::vector<Line> lines;
        std::ifstream in(path);
        static const std::regex layout(R"(^\[P\.\d+, [^;]+; (\w+)\]: Pkcs11 : (.*)$)");
        std::smatch match;
        for (std::string line; std::getline(in, line);)
            if (std::regex_match(line, match, layout))
                lines.push_back({match[1], match[2]});
        return lines;
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& line : Lines())
            texts.push_back(line.text);
        return texts;
    }

    void Clear() const { std::ofstream(path, std::ios::trunc); }

private:
    UnitLog()
    {
        char pattern[] = "/tmp/kestrona-p11-unit-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary folder");
        directory = pattern;
        path = directory + "/Pkcs11.log";
        const std::string configuration = directory + "/unit.cfg";
        std::ofstream(configuration) << "[Log]\nIsEnabled = true\nLogLevel = DEBUG\n[LogBackends]\nPkcs11 = " << path
                                     << "\nDEFAULT = " << directory << "/Other.log\n";
        Dov::Ziruvorozo::Terminal::LogManager::Instance().UseConfiguration(configuration);
    }

    ~UnitLog()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    std::string directory;
    std::string path;
};

} // namespace Pkcs11Test
