#pragma once

#include "pkcs11/Cryptoki30.h"

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <memory>

namespace Dov::Ziruvorozo::Pkcs11 {

class Pkcs11Object;

// The state of one key operation of a session (sign, verify, decrypt or
// encrypt): its mechanism, its key, the parts gathered by update calls and
// a result computed but not yet delivered.
class KeyOperation {
public:
    enum class State : std::uint8_t {
        None = 0,
        // Started; the single-part call is expected.
        Initialised = 1,
        // Parts were given by update calls.
        Gathering = 2,
    };

    State GetState() const { return state; }
    bool IsActive() const { return state != State::None; }

    // Starts afresh with a copy of the mechanism (its type and parameter
    // bytes; the caller has checked that a parameter with a length is
    // there), the key, no data, no result and no context login.
    void Start(const CK_MECHANISM& mechanism, std::shared_ptr<Pkcs11Object> key);
    // Drops the mechanism, the key, the data and the result.
    void End();
    // Appends a part; the operation is then multi-part.
    void Append(const CK_BYTE* part, CK_ULONG length);
    // The parts given so far, in call order.
    const Terminal::bytes& Data() const { return data; }

    CK_MECHANISM_TYPE GetMechanism() const { return mechanism; }
    const std::shared_ptr<Pkcs11Object>& GetKey() const { return key; }
    // A result (signature, plaintext, ciphertext) held for the next call.
    Terminal::bytes& Result() { return result; }

    // A context-specific login for this operation succeeded, or was tried
    // and has not succeeded.
    bool contextLogin = false;
    bool contextLoginFailed = false;

private:
    State state = State::None;
    CK_MECHANISM_TYPE mechanism = 0;
    Terminal::bytes parameter;
    std::shared_ptr<Pkcs11Object> key;
    Terminal::bytes data;
    Terminal::bytes result;
};

} // namespace Dov::Ziruvorozo::Pkcs11
