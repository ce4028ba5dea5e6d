#pragma once

#include "pkcs11/Cryptoki30.h"

#include <cstdint>
#include <vector>

namespace Dov::Ziruvorozo::Pkcs11 {

// The mechanisms a token offers and what the module says about each.
class Mechanisms {
public:
    // The five digests, then ECDSA and ECDH for a second-generation card,
    // RSA PKCS #1 and raw RSA for any other.
    static std::vector<CK_MECHANISM_TYPE> For(std::int32_t generation);

    // Fills `info` for every mechanism any token lists; false for one no
    // token lists (the structure is then left as it was).
    static bool Info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO& info);
};

} // namespace Dov::Ziruvorozo::Pkcs11
