#pragma once

#include "pkcs11/CardFailureResult.h"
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
// exception to a CK_RV (CardFailureResult), so that nothing thrown ever
// crosses into the host. A card whose connection was reset (card-library
// code -10) makes the frame run the whole call again, up to three runs in all.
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

    // What a call does after a failure the frame made its result: nothing.
    struct NoCleanUp {
        void operator()() const noexcept {}
    };

    // `work` is callable as work() or work(Lock&) and returns an EntryResult.
    // When an exception fails the call (after its last run), `cleanUp` runs
    // under the lock before the frame returns: the calls that drive an
    // operation end it there, as every other failure of theirs ends it. The
    // runs before the last keep what they left for the next run.
    //
    // A cancelled thread's forced unwind is no exception of the call's: it
    // goes through. (Its handler binds no object, which the sanitizer's null
    // check would take for a null reference; hence the attribute.)
    template <typename Work, typename CleanUp = NoCleanUp>
    __attribute__((no_sanitize("null"))) static CK_RV Run(const char* name, Work&& work,
                                                          LockMode mode = LockMode::Held, CleanUp&& cleanUp = CleanUp())
    {
        for (int run = 1;; ++run) {
            try {
                Write(Terminal::LogLevel::Debug, "ENTER ", name);
                Lock lock(ModuleState::Instance().SyncLock(), std::defer_lock);
                if (mode != LockMode::ByWork)
                    lock.lock();
                const CardFailureResult::AnsweredCause answered;
                EntryResult result = Call(work, lock);
                if (result.exitLine) {
                    if (mode == LockMode::ReleasedForOk && result.rv == CKR_OK)
                        lock.unlock();
                    WriteExit(name, result.rv, answered.Text());
                }
                return result.rv;
            } catch (const Terminal::TerminalException& e) {
                if (CardFailureResult::RunsAgain(CardFailureResult::Classify(e)) && run < Runs)
                    continue;
                return AfterFailure(Failed(name, e), cleanUp);
            } catch (const std::exception& e) {
                return AfterFailure(GeneralError(name, e), cleanUp);
            } catch (abi::__forced_unwind&) {
                // Thread cancellation must go on unwinding.
                throw;
            } catch (...) {
                return AfterFailure(Unhandled(name), cleanUp);
            }
        }
    }

    // One line on the module logger: prefix, then the text; built only when
    // the logger writes lines of that level. Never throws.
    static void Write(Terminal::LogLevel level, const char* prefix, const std::string& text) noexcept;
    static void Write(Terminal::LogLevel level, const char* prefix, const char* text) noexcept;
    // "EXIT <name> with <result name>", at Debug. A failed call whose work
    // answered a failure it names by `cause` (CardFailureResult::AnsweredCause)
    // writes it at Error, after the result, as the frame writes the failures
    // it answers itself. Never throws.
    static void WriteExit(const char* name, CK_RV result, const std::string& cause = std::string()) noexcept;

private:
    template <typename Work>
    static EntryResult Call(Work& work, Lock& lock)
    {
        if constexpr (std::is_invocable_v<Work&, Lock&>)
            return work(lock);
        else
            return work();
    }

    template <typename CleanUp>
    __attribute__((no_sanitize("null"))) static CK_RV AfterFailure(CK_RV result, CleanUp& cleanUp)
    {
        if constexpr (!std::is_same_v<std::decay_t<CleanUp>, NoCleanUp>) {
            try {
                const std::lock_guard<std::recursive_mutex> lock(ModuleState::Instance().SyncLock());
                cleanUp();
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                // Nothing more can be done; the result stands.
            }
        }
        return result;
    }

    static CK_RV Failed(const char* name, const Terminal::TerminalException& e) noexcept;
    static CK_RV GeneralError(const char* name, const std::exception& e) noexcept;
    static CK_RV Unhandled(const char* name) noexcept;
};

} // namespace Dov::Ziruvorozo::Pkcs11
