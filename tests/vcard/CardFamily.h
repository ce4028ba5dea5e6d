#pragma once

#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// The card families the card registry tells apart by ATR. Each has its own
// profile in the library; the images of tests/vcard are made per family.
enum class CardFamily {
    DovEidBase,   // first-generation cards the registry knows only as such
    DovEid,       // the eID card
    PelCorporate, // the Pel issuer's staff card
    DovEidHealth, // the health-insurance card
    TavCorporate, // the Tav issuer's staff card (the Sor layout)
    SorCorporate, // the Sor issuer's staff card
    DovEidGen2,   // second-generation eID card
    KestronaGen2, // second-generation staff card
};

// One row of the registry's ATR table: the ATR as upper-case hexadecimal text.
struct FamilyAtr {
    CardFamily family;
    const char* atr;
};

// The fifteen ATRs of the registry, in the order of its table.
const std::vector<FamilyAtr>& RegistryAtrs();
// The ATRs of one family in table order; the first is its contact ATR.
std::vector<std::string> AtrsOf(CardFamily family);
// The first of them: the ATR a reader presents for the family's card.
std::string ContactAtr(CardFamily family);
std::vector<CardFamily> AllFamilies();

int GenerationOf(CardFamily family);
// True for the first-generation families that a blank chip is configured
// into (every first-generation family but DovEidBase).
bool IsConfigurable(CardFamily family);
// Short lower-case name for image names and file names: "eid", "pel",
// "health", "tav", "sor", "base", "gen2-eid", "gen2-kestrona".
std::string FamilyName(CardFamily family);

} // namespace Dov::Ziruvorozo::Terminal::Vcard
