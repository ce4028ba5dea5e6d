/*
 * Makes a unique directory under /tmp for one test, writes files into it by name, and on
 * destruction unlinks each file it wrote and then removes the directory.
 */
#pragma once

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

// A scratch directory removed with its files at the end of the test.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/kestrona-foundation-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir()
    {
        for (const auto& file : files)
            unlink(file.c_str());
        rmdir(path.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string file = path + "/" + name;
        // Binary mode keeps bytes such as carriage returns and zero bytes as given; the temporary
        // stream flushes and closes at the end of this statement.
        std::ofstream(file, std::ios::binary) << content;
        files.push_back(file);
        return file;
    }

    std::string path;

private:
    std::vector<std::string> files;
};
