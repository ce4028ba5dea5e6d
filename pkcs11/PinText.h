#pragma once

#include "pkcs11/Cryptoki30.h"

#include "Terminal/Card/SecretWipe.h"
#include "Terminal/Crypto/SafeString.h"

#include <string>

namespace Dov::Ziruvorozo::Pkcs11 {

// A PIN in the clear for the length of one call: the host's bytes as they
// came, or the slot's cached PIN decrypted. Wiped however the call ends;
// never moved from, so that no copy escapes the wipe.
class PinText {
public:
    PinText() = default;
    // The `length` bytes at `pin`; empty when either is null or zero.
    PinText(const CK_UTF8CHAR* pin, CK_ULONG length)
    {
        if (pin != nullptr && length != 0)
            text.assign(reinterpret_cast<const char*>(pin), length);
    }
    explicit PinText(const Terminal::SafeString& cached) : text(cached.Value()) {}
    ~PinText() { Terminal::WipeSecret(text); }

    PinText(const PinText&) = delete;
    PinText& operator=(const PinText&) = delete;

    const std::string& Text() const { return text; }
    bool Empty() const { return text.empty(); }

private:
    std::string text;
};

} // namespace Dov::Ziruvorozo::Pkcs11
