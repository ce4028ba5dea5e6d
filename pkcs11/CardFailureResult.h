#pragma once

#include "pkcs11/Cryptoki30.h"

#include <exception>
#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Pkcs11 {

// What a failure below the module means to a host: one table (in the .cpp),
// a row for each kind of Failure, read off the failure's code and the status
// word behind it (never off its text), and a column for each kind of Work
// the call was doing. Some failures leave the work for the entry frame,
// which answers them from its own column: a reset, which the frame first
// runs again up to its last run (a reset during a PIN change is answered at
// once instead: the card may have made the change), and exceptions the work
// does not answer itself.
class CardFailureResult {
public:
    // What the call was doing when it failed.
    enum class Work {
        // Whatever no other kind names: the entry frame answers.
        Frame,
        // A card key used after the slot's cached PIN (sign, decrypt, derive).
        KeyUse,
        // A PIN the host has just given (login, context-specific login).
        Login,
        // A change of the card's PIN.
        PinChange,
    };

    enum class Failure {
        // The card left the reader (-13, raised itself or as the cause).
        Removed,
        // The card's connection was reset (-10).
        Reset,
        // The card refused the PIN (63Cx, or -6) and has tries left.
        WrongPin,
        // The card refused the PIN and has no try left.
        LastWrongPin,
        // The PIN was blocked already (6983).
        PinBlocked,
        // The card refused with another status word.
        Refused,
        // Any other failure of the card library.
        CardLibrary,
        // Any other standard exception.
        Standard,
        // Anything else thrown.
        Unknown,
    };

    static Failure Classify(const std::exception& e);

    // The host's result for the failure during `work`; for a failure that
    // leaves the work (PassesOn), the frame's result after its last run.
    static CK_RV Of(Failure failure, Work work);
    static CK_RV Of(const std::exception& e, Work work) { return Of(Classify(e), work); }

    // The failure leaves `work` for the entry frame to answer.
    static bool PassesOn(Failure failure, Work work);
    // The entry frame runs the whole call again (before its last run).
    static bool RunsAgain(Failure failure) { return failure == Failure::Reset; }
    // The card refused the PIN it was shown.
    static bool IsPinRefusal(Failure failure);
    // The card answered the command with a status word that refuses it, so
    // the command changed nothing on the card.
    static bool IsStatusWordRefusal(Failure failure);

    // The text of a failure that a work answered itself, for the exit line of
    // the call: one of the card library whose result tells the host nothing
    // of it (a configuration rewritten so that it no longer parses, or holds
    // a key that does not fit). The entry frame holds one for each call it
    // runs, and Answer notes into the innermost of this thread's, so that a
    // call made inside another's work keeps to its own failures.
    class AnsweredCause {
    public:
        AnsweredCause() : outer(innermost) { innermost = this; }
        ~AnsweredCause() { innermost = outer; }
        AnsweredCause(const AnsweredCause&) = delete;
        AnsweredCause& operator=(const AnsweredCause&) = delete;

        // Empty when no such failure was answered.
        const std::string& Text() const { return text; }

    private:
        friend class CardFailureResult;

        static void Note(const std::exception& e) noexcept
        {
            if (innermost == nullptr)
                return;
            try {
                innermost->text = e.what();
            } catch (...) {
                // A cause that cannot be kept is not named; the result stands.
            }
        }

        static inline thread_local AnsweredCause* innermost = nullptr;
        AnsweredCause* const outer;
        std::string text;
    };

    // Runs `function` (which returns a CK_RV) as `work` and answers its
    // failures by the table: a failure that passes on is thrown again, one
    // answered is noted in `answered` (and, when its result does not tell
    // it, in the call's AnsweredCause).
    template <typename Function>
    static CK_RV Answer(Work work, std::optional<Failure>& answered, Function&& function)
    {
        try {
            return function();
        } catch (const std::exception& e) {
            const Failure failure = Classify(e);
            if (PassesOn(failure, work))
                throw;
            answered = failure;
            if (failure == Failure::CardLibrary)
                AnsweredCause::Note(e);
            return Of(failure, work);
        }
    }
};

} // namespace Dov::Ziruvorozo::Pkcs11
