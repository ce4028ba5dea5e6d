#pragma once

// What the module benchmarks share: a PKCS #11 module loaded as a host loads
// it, result checks, and the side-by-side timing of contenders.

#include <openssl/evp.h>

#include "pkcs11/Cryptoki30.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pkcs11Bench {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

inline void Check(CK_RV rv, const char* what)
{
    if (rv != CKR_OK) {
        char hex[32];
        std::snprintf(hex, sizeof(hex), "0x%lX", rv);
        throw std::runtime_error(std::string(what) + " answered " + hex);
    }
}

// A PKCS #11 module loaded as a host loads it.
class Module {
public:
    explicit Module(const std::string& path)
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        const auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        if (getList == nullptr)
            throw std::runtime_error(path + " has no C_GetFunctionList");
        Check(getList(&f), "C_GetFunctionList");
    }
    ~Module() { dlclose(handle); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    CK_FUNCTION_LIST_PTR f = nullptr;

private:
    void* handle = nullptr;
};

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs `work` repeatedly for at least `seconds`; the operations per second.
inline double Rate(const std::function<void()>& work, double seconds)
{
    work();
    long done = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    do {
        work();
        ++done;
    } while (Clock::now() < until);
    return done / std::chrono::duration<double>(Clock::now() - start).count();
}

// Rounds that alternate the contenders, so that drift hits all alike; the
// median rate of each.
inline std::vector<double> SideBySide(const std::vector<std::function<void()>>& contenders)
{
    constexpr int rounds = 5;
    std::vector<std::vector<double>> rates(contenders.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < contenders.size(); ++i)
            rates[i].push_back(Rate(contenders[i], 0.3));
    std::vector<double> medians;
    for (const auto& r : rates)
        medians.push_back(Median(r));
    return medians;
}

} // namespace Pkcs11Bench
