#include "pkcs11/TokenLabels.h"

#include <array>

namespace Dov::Ziruvorozo::Pkcs11 {

namespace {

struct FamilyLabels {
    const char* typeName;
    TokenLabel signatureSet;
    TokenLabel otherSet;
};

// First-generation families. Families with two key sets show the other
// set's number in the serial suffix; the one-label families show "/01" on both.
const std::array<FamilyLabels, 6>& FirstGeneration()
{
    static const std::array<FamilyLabels, 6> table = {{
        {"DovEidCard", {"DOV eID Card (Signature)", "/02"}, {"DOV eID Card (Identification)", "/01"}},
        {"PelCorporateCard", {"PEL Corporate Card", "/01"}, {"PEL Corporate Card", "/01"}},
        {"DovEidHealthCard", {"DOV eID Health Card", "/01"}, {"DOV eID Health Card", "/01"}},
        {"DovEidBaseCard", {"DOV eID Base Card", "/01"}, {"DOV eID Base Card", "/01"}},
        {"TavCorporateCard", {"TAV Corporate Card (Sign)", "/02"}, {"TAV Corporate Card (Iden)", "/01"}},
        {"SorCorporateCard", {"SOR Corporate Card (Sign)", "/02"}, {"SOR Corporate Card (Iden)", "/01"}},
    }};
    return table;
}

constexpr std::size_t SerialDigits = 16;

} // namespace

TokenLabel TokenLabel::For(std::int32_t generation, const std::string& typeName, const std::string& keySet)
{
    const bool signatureSet = keySet == "01";
    if (generation == 2)
        return signatureSet ? TokenLabel{typeName + " (Sign)", "/01"} : TokenLabel{typeName + " (Iden)", "/02"};
    for (const auto& family : FirstGeneration())
        if (typeName == family.typeName)
            return signatureSet ? family.signatureSet : family.otherSet;
    return TokenLabel{"Unknown card", ""};
}

std::string TokenLabel::SerialNumber(const std::string& cardSerial) const
{
    const std::string whole = cardSerial + serialSuffix;
    return whole.size() > SerialDigits ? whole.substr(whole.size() - SerialDigits) : whole;
}

} // namespace Dov::Ziruvorozo::Pkcs11
