#pragma once

#include "pkcs11/Cryptoki30.h"

#include <map>
#include <string>

namespace Dov::Ziruvorozo::Pkcs11 {

// The names of the return values of PKCS #11 version 2.20 (with the two of
// its third amendment), as the exit log lines show them. Values that later
// versions added have no entry.
class ResultNames {
public:
    // The name of a value; the empty text for a value without an entry.
    static const std::string& Name(CK_RV value);
    // The whole table, ascending by value.
    static const std::map<CK_RV, std::string>& Table();
};

} // namespace Dov::Ziruvorozo::Pkcs11
