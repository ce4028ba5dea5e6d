#pragma once

#include "pkcs11/Cryptoki30.h"

#include "Terminal/Crypto/SafeString.h"

#include <string>

namespace Dov::Ziruvorozo::Pkcs11 {

// The login of one slot: its key set, who is logged in and the PIN the card
// accepted, kept encrypted. The slot and every session of it share one
// instance, so a login through any session logs in all of them.
struct SlotLogin {
    static constexpr CK_ULONG NobodyLoggedIn = static_cast<CK_ULONG>(-1);

    explicit SlotLogin(std::string keySet) : keySet(std::move(keySet)) {}

    bool IsLoggedIn() const { return loginState != NobodyLoggedIn; }
    bool IsPinCached() const { return !pin.CipherText().empty(); }

    // Nobody logged in; the cached PIN is overwritten before it is dropped.
    void End()
    {
        loginState = NobodyLoggedIn;
        pin.SetValue(std::string());
    }

    // "01" (signature keys, signature PIN) or "02" (identification keys and
    // PIN); empty once the slot has lost its reader.
    std::string keySet;
    CK_ULONG loginState = NobodyLoggedIn;
    Terminal::SafeString pin;
};

} // namespace Dov::Ziruvorozo::Pkcs11
