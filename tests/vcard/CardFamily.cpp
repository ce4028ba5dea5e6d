/*
 * Keeps the registry's ATR table as a function-local static and derives per-family facts from it
 * and from the enum: a family's ATRs, its contact ATR, its generation, whether it is configurable,
 * and a short name. AtrsOf filters the table in row order and ContactAtr takes the first result,
 * so reordering rows changes which ATR a family presents. GenerationOf and IsConfigurable depend
 * only on the enumerator.
 */
#include "tests/vcard/CardFamily.h"

namespace Dov::Ziruvorozo::Terminal::Vcard {

const std::vector<FamilyAtr>& RegistryAtrs()
{
    // The table is built on the first call and returned by reference, so callers may keep the
    // reference. Each of the eight enumerators has at least one row, and DovEidBase, PelCorporate
    // and DovEidHealth have several.
    static const std::vector<FamilyAtr> table = {
        {CardFamily::DovEidBase, "3BF91300008131FE454A434F503234325233A2"},
        {CardFamily::DovEidBase, "3BFE9100FF918171FE400041380011F7B14A434F503234325211"},
        {CardFamily::DovEidBase, "0E78F7B1024A434F503234325233"},
        {CardFamily::DovEidBase, "0E7880B1024A434F503234325233"},
        {CardFamily::DovEid, "3BFF1300008131FE452249E0177552AFF61225931107039975"},
        {CardFamily::PelCorporate, "3BFF1300008131FE450031B9640401ECC17394018082900057"},
        {CardFamily::PelCorporate, "3B8F80010031B9640401ECC173940180829000BE"},
        {CardFamily::PelCorporate, "1478F7B1020031B9640401ECC173940180829000"},
        {CardFamily::DovEidHealth, "3BFF1300008131FE450031B9640402ECC17394018082900054"},
        {CardFamily::DovEidHealth, "3B8F80010031B9640402ECC173940180829000BD"},
        {CardFamily::DovEidHealth, "1478F7B1020031B9640402ECC173940180829000"},
        {CardFamily::TavCorporate, "3BFF1300008131FE450031B9640403ECC17394018082900055"},
        {CardFamily::SorCorporate, "3BFF1300008131FE450031B9640404ECC17394018082900052"},
        {CardFamily::DovEidGen2, "3BDF18FF81B1FE451FC39E444F56654944322E302D53534344C2"},
        {CardFamily::KestronaGen2, "3BDD18FF81B1FE451FC39E444F562D4B657374726F6E61B8"},
    };
    return table;
}

std::vector<std::string> AtrsOf(CardFamily family)
{
    std::vector<std::string> atrs;
    // A linear scan that keeps table order; a family with no row would give an empty vector.
    for (const auto& row : RegistryAtrs())
        if (row.family == family)
            atrs.emplace_back(row.atr);
    return atrs;
}

std::string ContactAtr(CardFamily family)
{
    // front() needs a non-empty list; every enumerator has a row in RegistryAtrs, so for
    // PelCorporate this is the first of its three rows.
    return AtrsOf(family).front();
}

std::vector<CardFamily> AllFamilies()
{
    return {CardFamily::DovEidBase,   CardFamily::DovEid,       CardFamily::PelCorporate, CardFamily::DovEidHealth,
            CardFamily::TavCorporate, CardFamily::SorCorporate, CardFamily::DovEidGen2,   CardFamily::KestronaGen2};
}

int GenerationOf(CardFamily family)
{
    // Only the two second-generation enumerators give 2; every other value counts as generation 1.
    return family == CardFamily::DovEidGen2 || family == CardFamily::KestronaGen2 ? 2 : 1;
}

bool IsConfigurable(CardFamily family)
{
    // For example, DovEid is generation 1 and not the base family, so it gives true; DovEidGen2
    // fails the generation test.
    return GenerationOf(family) == 1 && family != CardFamily::DovEidBase;
}

std::string FamilyName(CardFamily family)
{
    switch (family) {
    case CardFamily::DovEidBase: return "base";
    case CardFamily::DovEid: return "eid";
    case CardFamily::PelCorporate: return "pel";
    case CardFamily::DovEidHealth: return "health";
    case CardFamily::TavCorporate: return "tav";
    case CardFamily::SorCorporate: return "sor";
    case CardFamily::DovEidGen2: return "gen2-eid";
    case CardFamily::KestronaGen2: return "gen2-kestrona";
    }
    // Reached only for a value outside the listed enumerators, since every case returns.
    return "unknown";
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard
