#pragma once

// The tests' build of the module, loaded through dlopen as a host loads it.
// Each test process loads its own copy from a private folder, so that the
// configuration file beside it (the module's path + ".cfg") and the log it
// enables belong to that process alone.

#include "tests/pkcs11/LogFolder.h"

#include "pkcs11/Cryptoki30.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pkcs11Test {

class LoadedModule {
public:
    using Line = LogFolder::Line;

    static LoadedModule& Get()
    {
        static LoadedModule module;
        return module;
    }

    // The 2.20 list from C_GetFunctionList.
    CK_FUNCTION_LIST_PTR List() const { return list; }

    // An exported symbol of the module or of a library it loaded, or null.
    template <typename Function>
    Function Symbol(const char* name) const
    {
        return reinterpret_cast<Function>(dlsym(handle, name));
    }

    // Rewrites the configuration beside the module: the log's sections, then
    // `more`. The module reads it anew where it reads its settings.
    void WriteConfiguration(const std::string& more = std::string()) const
    {
        folder.WriteConfiguration(ConfigurationPath(), more);
    }
    // The number of the configuration's first line after the log's sections.
    int FirstLineAfterLog() const
    {
        const std::string text = folder.Configuration();
        return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    }

    std::vector<Line> Log() const { return folder.Lines(); }
    std::vector<std::string> LogTexts() const { return folder.Texts(); }
    void ClearLog() const { folder.Clear(); }

    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

private:
    // The module stays loaded until the process ends; only its folder goes.
    LoadedModule()
    {
        const std::string path = folder.path + "/libKestronaPkcs11.so";
        std::filesystem::copy_file(KESTRONA_TEST_MODULE, path);
        WriteConfiguration();
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        const auto getList = Symbol<CK_C_GetFunctionList>("C_GetFunctionList");
        if (getList == nullptr || getList(&list) != CKR_OK)
            throw std::runtime_error("C_GetFunctionList failed");
    }

    std::string ConfigurationPath() const { return folder.path + "/libKestronaPkcs11.so.cfg"; }

    LogFolder folder;
    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR list = nullptr;
};

} // namespace Pkcs11Test
