#pragma once

#include "pkcs11/Cryptoki30.h"

#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Pkcs11 {

// What a failure of the card library means to a host, by one table read off
// the failure's code and the status word behind it (never off its text):
//
//   the card was removed (-13, raised itself or as the cause) CKR_DEVICE_REMOVED
//   the card refused the PIN (63Cx, 6983, or -6):
//     the slot's cached PIN                                  CKR_USER_NOT_LOGGED_IN
//     a PIN the host gave, tries left                        CKR_PIN_INCORRECT
//     a PIN the host gave, no try left                       CKR_PIN_LOCKED
//   another refusal of the card (any other status word)       CKR_DEVICE_ERROR
//   any other failure of the library                          CKR_FUNCTION_FAILED
//
// A reset card (-10) is no result of its own: the frame runs the call again
// and, after its last run, answers CKR_FUNCTION_FAILED as for any other
// failure of the library. A cached PIN the card refused is also the end of
// the login, which the caller carries out.
class CardFailureResult {
public:
    // Whose PIN the card was shown.
    enum class Pin {
        // The slot's cached PIN, presented again before a key is used.
        Cached,
        // A PIN the host has just given (login, context-specific login).
        Given,
    };

    static CK_RV Of(const Terminal::TerminalException& e, Pin pin = Pin::Cached);
    // The card left the reader: the failure itself or its cause says so.
    static bool IsRemoved(const Terminal::TerminalException& e);
};

} // namespace Dov::Ziruvorozo::Pkcs11
