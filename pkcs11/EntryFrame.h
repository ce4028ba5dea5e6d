#pragma once

#include "pkcs11/Cryptoki30.h"
#include "pkcs11/ModuleState.h"

#include "Terminal/Foundation/LogLevel.h"
#include "Terminal/Foundation/TerminalException.h"

#include <cxxabi.h>

#include <exception>
#include <mutex>
#include <string>
#include <type_traits>

namespace Dov::Ziruvorozo::Pkcs11 {

// What an entry point's work returns to the frame: the result, and whether
// the frame writes the exit line for it (two results leave without one).
struct EntryResult {
    EntryResult(CK_RV value) : rv(value) {}

    static EntryResult WithoutExitLine(CK_RV value)
    {
        EntryResult result(value);
        result.exitLine = false;
        return result;
    }

    CK_RV rv;
    bool exitLine = true;
};

// The frame every PKCS #11 function runs in: the ENTER line, the module
// lock, the work, the EXIT line naming the result, and the mapping of every
// exception to a CK_RV, so that nothing thrown ever crosses into the host.
// A card whose connection was reset (card-library code -10) makes the frame
// run the whole call again, up to three runs in all.
class EntryFrame {
public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    enum class LockMode {
        // The lock is held for the work and the exit line.
        Held,
        // As Held, but the exit line of CKR_OK is written after the lock is released.
        ReleasedForOk,
        // The work takes and releases the lock itself (it gets it unlocked).
        ByWork,
    };

    static constexpr int Runs = 3;

    // `work` is callable as work() or work(Lock&) and returns an EntryResult.
    template <typename Work>
    static CK_RV Run(const char* name, Work&& work, LockMode mode = LockMode::Held)
    {
        for (int run = 1;; ++run) {
            try {
                Write(Terminal::LogLevel::Debug, "ENTER ", name);
                Lock lock(ModuleState::Instance().syncLock, std::defer_lock);
                if (mode != LockMode::ByWork)
                    lock.lock();
                EntryResult result = Call(work, lock);
                if (result.exitLine) {
                    if (mode == LockMode::ReleasedForOk && result.rv == CKR_OK)
                        lock.unlock();
                    WriteExit(name, result.rv);
                }
                return result.rv;
            } catch (const Terminal::TerminalException& e) {
                if (e.code == Terminal::ErrorCode::ConnectionReset && run < Runs)
                    continue;
                return Failed(name, e);
            } catch (const std::exception& e) {
                return GeneralError(name, e);
            } catch (abi::__forced_unwind&) {
                // Thread cancellation must go on unwinding.
                throw;
            } catch (...) {
                return Unhandled(name);
            }
        }
    }

    // One line on the module logger: prefix, then the text; built only when
    // the logger writes lines of that level. Never throws.
    static void Write(Terminal::LogLevel level, const char* prefix, const std::string& text) noexcept;
    static void Write(Terminal::LogLevel level, const char* prefix, const char* text) noexcept;
    // "EXIT <name> with <result name>". Never throws.
    static void WriteExit(const char* name, CK_RV result) noexcept;

private:
    template <typename Work>
    static EntryResult Call(Work& work, Lock& lock)
    {
        if constexpr (std::is_invocable_v<Work&, Lock&>)
            return work(lock);
        else
            return work();
    }

    static CK_RV Failed(const char* name, const Terminal::TerminalException& e) noexcept;
    static CK_RV GeneralError(const char* name, const std::exception& e) noexcept;
    static CK_RV Unhandled(const char* name) noexcept;
};

} // namespace Dov::Ziruvorozo::Pkcs11
