/*
 * Maps a card's family or profile type name to one fixed description row: display names,
 * generation, key-set layout, remote service, the two token names and the ATRs that identify the
 * family. CardFamilies builds the table once and returns it by reference. Both DescribeFamily
 * overloads search it in order and fall back to a static row for CardFamily::None, so every
 * reference they return stays valid for the program's life. A row's keySets value then decides, in
 * PlaceOf and KeyOf, which key id plays which role, and TokenOf picks one of the row's two token
 * names.
 */
#include "Terminal/Card/CardFamily.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Second-generation tokens are named after the profile.
TokenNames Gen2Token(const std::string& typeName, const char* set, const char* suffix)
{
    // For typeName "DovEidGen2Card" and set "Sign" this gives "DovEidGen2Card (Sign)" with the
    // given suffix.
    return {typeName + " (" + set + ")", suffix};
}

CardFamilyInfo Gen2Family(CardFamily family, const std::string& typeName, const std::string& displayName,
                          RemoteService service, std::vector<std::string> atrs)
{
    // Every second-generation row has generation 2 and the split second-generation key layout. Its
    // signature token is suffixed "/01" and its identification token "/02", matching the key ids
    // PlaceOf assigns to those roles in this layout.
    return {family,
            typeName,
            displayName,
            2,
            KeySets::SplitSecondGeneration,
            service,
            Gen2Token(typeName, "Sign", "/01"),
            Gen2Token(typeName, "Iden", "/02"),
            std::move(atrs)};
}

} // namespace

const std::vector<CardFamilyInfo>& CardFamilies()
{
    // Contact ATR, contactless ATR (3B 8F 80 01 ...) and ISO 14443-4 answer
    // to select of one family map to the same profile, whichever a reader
    // reports. Families with two key sets show the other set's number in the
    // token's serial suffix; the one-set families show "/01" on both.
    static const std::vector<CardFamilyInfo> table = {
        {CardFamily::DovEidBase,
         "DovEidBaseCard",
         "Card",
         1,
         KeySets::Shared,
         RemoteService::None,
         {"DOV eID Base Card", "/01"},
         {"DOV eID Base Card", "/01"},
         {"3BF91300008131FE454A434F503234325233A2", "3BFE9100FF918171FE400041380011F7B14A434F503234325211",
          "0E78F7B1024A434F503234325233", "0E7880B1024A434F503234325233"}},
        {CardFamily::DovEid,
         "DovEidCard",
         "DOV eID Card",
         1,
         KeySets::SplitFirstGeneration,
         RemoteService::None,
         {"DOV eID Card (Signature)", "/02"},
         {"DOV eID Card (Identification)", "/01"},
         {"3BFF1300008131FE452249E0177552AFF61225931107039975"}},
        {CardFamily::PelCorporate,
         "PelCorporateCard",
         "Card",
         1,
         KeySets::Shared,
         RemoteService::Pel,
         {"PEL Corporate Card", "/01"},
         {"PEL Corporate Card", "/01"},
         {"3BFF1300008131FE450031B9640401ECC17394018082900057", "3B8F80010031B9640401ECC173940180829000BE",
          "1478F7B1020031B9640401ECC173940180829000"}},
        {CardFamily::DovEidHealth,
         "DovEidHealthCard",
         "Card",
         1,
         KeySets::Shared,
         RemoteService::None,
         {"DOV eID Health Card", "/01"},
         {"DOV eID Health Card", "/01"},
         {"3BFF1300008131FE450031B9640402ECC17394018082900054", "3B8F80010031B9640402ECC173940180829000BD",
          "1478F7B1020031B9640402ECC173940180829000"}},
        {CardFamily::TavCorporate,
         "TavCorporateCard",
         "Kestrona Card",
         1,
         KeySets::SplitFirstGeneration,
         RemoteService::Main,
         {"TAV Corporate Card (Sign)", "/02"},
         {"TAV Corporate Card (Iden)", "/01"},
         {"3BFF1300008131FE450031B9640403ECC17394018082900055"}},
        {CardFamily::SorCorporate,
         "SorCorporateCard",
         "Kestrona Card",
         1,
         KeySets::SplitFirstGeneration,
         RemoteService::Main,
         {"SOR Corporate Card (Sign)", "/02"},
         {"SOR Corporate Card (Iden)", "/01"},
         {"3BFF1300008131FE450031B9640404ECC17394018082900052"}},
        Gen2Family(CardFamily::DovEidGen2, "DovEidGen2Card", "DOV eID Gen2 Card", RemoteService::None,
                   {"3BDF18FF81B1FE451FC39E444F56654944322E302D53534344C2"}),
        Gen2Family(CardFamily::KestronaGen2, "KestronaGen2Card", "Kestrona Gen2 Card", RemoteService::Main,
                   {"3BDD18FF81B1FE451FC39E444F562D4B657374726F6E61B8"}),
    };
    return table;
}

const CardFamilyInfo& DescribeFamily(CardFamily family)
{
    // Returned when no row matches. Its empty type name and empty ATR list match nothing.
    static const CardFamilyInfo unrecognised = {
        CardFamily::None, "", "Card", 1, KeySets::Shared, RemoteService::None, {"Unknown card", ""},
        {"Unknown card", ""}, {}};
    // Rows are tried in table order, so the first row of a family wins. No row in the table
    // carries CardFamily::None, so None always yields the fallback row.
    for (const auto& row : CardFamilies())
        if (row.family == family)
            return row;
    return unrecognised;
}

const CardFamilyInfo& DescribeFamily(const std::string& typeName)
{
    // An empty type name is never matched, so a card with no profile type name always gets the
    // None row.
    for (const auto& row : CardFamilies())
        if (!typeName.empty() && row.typeName == typeName)
            return row;
    return DescribeFamily(CardFamily::None);
}

KeyPlace CardFamilyInfo::PlaceOf(const std::string& keyId) const
{
    // The same key id means a different role in each layout: "01" is the signature key in the
    // second generation, the identification key in the first, and the authentication key for a
    // shared set. The two flags differ per layout; every shared-set key sets both.
    switch (keySets) {
    case KeySets::SplitSecondGeneration:
        if (keyId == "01")
            return {KeyRole::Signature, true, false};
        if (keyId == "02")
            return {KeyRole::Identification, false, true};
        return {KeyRole::Additional, false, true};
    case KeySets::SplitFirstGeneration:
        if (keyId == "01")
            return {KeyRole::Identification, false, true};
        if (keyId == "02")
            return {KeyRole::Signature, true, false};
        if (keyId == "03")
            return {KeyRole::Additional, false, false};
        // In the first-generation layout an id other than "01" to "03" is Other with both flags
        // false. The second-generation layout instead treats every id other than "01" and "02" as
        // Additional.
        return {KeyRole::Other, false, false};
    case KeySets::Shared:
        break;
    }
    if (keyId == "01")
        return {KeyRole::Authentication, true, true};
    if (keyId == "02")
        return {KeyRole::Signature, true, true};
    if (keyId == "03")
        return {KeyRole::Additional, true, true};
    return {KeyRole::Other, true, true};
}

std::string CardFamilyInfo::KeyOf(KeyRole role) const
{
    // Inverse of PlaceOf for the two main roles. Every role but Signature, Authentication and
    // Additional included, maps to the other key: Identification gives "02" on a second-generation
    // card and "01" elsewhere.
    const bool signature = role == KeyRole::Signature;
    if (keySets == KeySets::SplitSecondGeneration)
        return signature ? "01" : "02";
    return signature ? "02" : "01";
}

const TokenNames& CardFamilyInfo::TokenOf(const std::string& keySet) const
{
    // Only "01" picks the signature token; any other string, the empty one included, gives the
    // identification token.
    return keySet == "01" ? signatureToken : identificationToken;
}

} // namespace Dov::Ziruvorozo::Terminal
