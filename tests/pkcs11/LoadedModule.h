#pragma once

// The tests' build of the module, loaded through dlopen as a host loads it.
// Each test process loads its own copy from a private folder, so that the
// configuration file beside it (the module's path + ".cfg") and the log it
// enables belong to that process alone.

#include "pkcs11/Cryptoki30.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pkcs11Test {

class LoadedModule {
public:
    struct Line {
        std::string severity; // "Debug", "Error", ...
        std::string text;     // after "Pkcs11 : "
    };

    static LoadedModule& Get()
    {
        static LoadedModule module;
        return module;
    }

    // The 2.20 list from C_GetFunctionList.
    CK_FUNCTION_LIST_PTR List() const { return list; }

    // An exported symbol, or null.
    template <typename Function>
    Function Symbol(const char* name) const
    {
        return reinterpret_cast<Function>(dlsym(handle, name));
    }

    std::vector<Line> Log() const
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

    std::vector<std::string> LogTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& line : Log())
            texts.push_back(line.text);
        return texts;
    }

    void ClearLog() const { std::ofstream(logPath, std::ios::trunc); }

    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

private:
    LoadedModule()
    {
        char pattern[] = "/tmp/kestrona-p11-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temporary folder");
        directory = pattern;
        const std::string path = directory + "/libKestronaPkcs11.so";
        std::filesystem::copy_file(KESTRONA_TEST_MODULE, path);
        logPath = directory + "/Pkcs11.log";
        std::ofstream(path + ".cfg") << "[Log]\nIsEnabled = true\nLogLevel = DEBUG\n[LogBackends]\nPkcs11 = " << logPath
                                     << "\nDEFAULT = " << directory << "/Other.log\n";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        const auto getList = Symbol<CK_C_GetFunctionList>("C_GetFunctionList");
        if (getList == nullptr || getList(&list) != CKR_OK)
            throw std::runtime_error("C_GetFunctionList failed");
    }

    // The module stays loaded until the process ends; only its folder goes.
    ~LoadedModule()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    std::string directory;
    std::string logPath;
    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR list = nullptr;
};

} // namespace Pkcs11Test
