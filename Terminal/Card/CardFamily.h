#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// The card families the system tells apart by ATR. Each has its own profile
// (Terminal/Profiles), registered under the family's type name; `None` is a
// card no profile claims.
enum class CardFamily : std::uint8_t {
    None,
    DovEidBase,   // first-generation cards known only by their chip
    DovEid,       // the eID card
    PelCorporate, // the Pel issuer's staff card
    DovEidHealth, // the health-insurance card
    TavCorporate, // the Tav issuer's staff card (the Sor layout)
    SorCorporate, // the Sor issuer's staff card
    DovEidGen2,   // the second-generation eID card
    KestronaGen2, // the second-generation staff card
};

// How a family's keys, certificates and PINs divide into the two key sets:
// "01" (the signature key set, signature PIN "01") and "02" (the
// identification key set, PIN "02").
enum class KeySets : std::uint8_t {
    // One key set: every key serves both, and PIN "02" is the holder's user PIN.
    Shared,
    // Key 02 signs under PIN "01", key 01 identifies under PIN "02"; key 03
    // belongs to neither.
    SplitFirstGeneration,
    // Key 01 signs under PIN "01"; key 02 and the additional keys are the
    // identification set's.
    SplitSecondGeneration,
};

// What a key (and its certificate) of a family is for.
enum class KeyRole : std::uint8_t { Signature, Identification, Authentication, Additional, Other };

// The role of one key of a family, and the key sets that show it.
struct KeyPlace {
    KeyRole role;
    bool inSignatureSet;
    bool inIdentificationSet;
};

// The settings of the remote card-authentication service that serve a
// family's cards: none, the main service or the Pel issuer's own.
enum class RemoteService : std::uint8_t { None, Main, Pel };

// How a token of one key set names itself: its label, and what follows the
// card's serial number in the token's serial number.
struct TokenNames {
    std::string label;
    std::string serialSuffix;
};

// Everything the deliverables know of a family, in one place: adding a
// family is one row of the table plus its profile.
struct CardFamilyInfo {
    CardFamily family;
    // The profile's class name without namespace; empty for `None`.
    std::string typeName;
    // The card's label.
    std::string displayName;
    std::int32_t generation;
    KeySets keySets;
    RemoteService remoteService;
    TokenNames signatureToken;
    TokenNames identificationToken;
    // Upper-case hexadecimal; the first is the contact ATR.
    std::vector<std::string> atrs;

    bool HasTwoKeySets() const { return keySets != KeySets::Shared; }
    // The role of the key `keyId` ("01", "02", ...; a certificate file's
    // last two characters) and the key sets that show it.
    KeyPlace PlaceOf(const std::string& keyId) const;
    // The key of the role (Signature, or Identification which is the
    // authentication key of a one-set family): "01" or "02".
    std::string KeyOf(KeyRole role) const;
    // The token names of the key set "01" or "02".
    const TokenNames& TokenOf(const std::string& keySet) const;
};

// Every family but `None`, in the order of the ATR table.
const std::vector<CardFamilyInfo>& CardFamilies();
// The row of a family; `None` gives the row of an unrecognised card.
const CardFamilyInfo& DescribeFamily(CardFamily family);
// The row whose profile has this type name; the `None` row for any other.
const CardFamilyInfo& DescribeFamily(const std::string& typeName);

} // namespace Dov::Ziruvorozo::Terminal
