/*
 * Names a slot's token from the card family's names for its key set and builds the token's serial
 * number.
 */
#include "pkcs11/TokenLabels.h"

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

constexpr std::size_t SerialDigits = 16;

} // namespace

TokenLabel TokenLabel::For(const Terminal::CardFamilyInfo& family, const std::string& keySet)
{
    const Terminal::TokenNames& names = family.TokenOf(keySet);
    return {names.label, names.serialSuffix};
}

std::string TokenLabel::SerialNumber(const std::string& cardSerial) const
{
    const std::string whole = cardSerial + serialSuffix;
    // Example: 18 characters of serial and suffix keep their last 16; 12 are kept whole.
    return whole.size() > SerialDigits ? whole.substr(whole.size() - SerialDigits) : whole;
}

} // namespace Dov::Ziruvorozo::Pkcs11
