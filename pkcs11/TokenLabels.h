#pragma once

#include "Terminal/Card/CardFamily.h"

#include <string>

namespace Dov::Ziruvorozo::Pkcs11 {

// How a token names itself: its label and what follows the card's serial
// number in the token's serial number.
struct TokenLabel {
    std::string label;
    std::string serialSuffix;

    // The names the card's family gives the token of the slot's key set.
    static TokenLabel For(const Terminal::CardFamilyInfo& family, const std::string& keySet);

    // The token's serial number: the card's serial number followed by the
    // suffix, of which the last 16 characters (the field's width) are kept.
    std::string SerialNumber(const std::string& cardSerial) const;
};

} // namespace Dov::Ziruvorozo::Pkcs11
