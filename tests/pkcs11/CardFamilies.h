#pragma once

// The card families the module tests and benchmark present to the module:
// their ATRs, and the local channel keys the module's profile of each
// family holds when its configuration names none (the defaults), which the
// virtual card must hold too for the profile's secure channel to open.

#include "tests/vcard/CardImage.h"
#include "tests/vcard/CardFamily.h"
#include "tests/vcard/CardImageFactory.h"

#include "Terminal/Foundation/ChannelKeys.h"

#include <optional>
#include <string>

namespace Pkcs11Test {

namespace Vcard = Dov::Ziruvorozo::Terminal::Vcard;

inline const std::string DovEidAtr = Vcard::ContactAtr(Vcard::CardFamily::DovEid);
inline const std::string PelCorporateAtr = Vcard::ContactAtr(Vcard::CardFamily::PelCorporate);
inline const std::string TavCorporateAtr = Vcard::ContactAtr(Vcard::CardFamily::TavCorporate);
inline const std::string DovEidGen2Atr = Vcard::ContactAtr(Vcard::CardFamily::DovEidGen2);
inline const std::string KestronaGen2Atr = Vcard::ContactAtr(Vcard::CardFamily::KestronaGen2);
// No family has it: the card is not recognised.
inline const std::string UnknownAtr = "3B021450";

// The default channel keys of the profile of `atr`; none for a card no
// profile with a local channel claims.
inline std::optional<Vcard::ChannelKeyPair> ProfileChannelKeys(const std::string& atr)
{
    using Dov::Ziruvorozo::Terminal::bytes;
    const Dov::Ziruvorozo::Terminal::ChannelKeys defaults("/nonexistent/kestrona.cfg");
    const auto pair = [](const bytes& enc, const bytes& mac) {
        return Vcard::ChannelKeyPair{Vcard::Bytes(enc.begin(), enc.end()), Vcard::Bytes(mac.begin(), mac.end())};
    };
    if (atr == DovEidAtr)
        return pair(defaults.DovEid.Enc, defaults.DovEid.Mac);
    if (atr == PelCorporateAtr)
        return pair(defaults.PelCorporate.Enc, defaults.PelCorporate.Mac);
    // The Tav cards share the Sor pair.
    if (atr == TavCorporateAtr)
        return pair(defaults.SorCorporate.Enc, defaults.SorCorporate.Mac);
    if (atr == DovEidGen2Atr || atr == KestronaGen2Atr)
        return pair(defaults.Gen2UserEnc, defaults.Gen2UserMac);
    return std::nullopt;
}

// The image answering with `atr`, its local channel keys those of the profile.
inline Vcard::CardImage WithProfileChannelKeys(Vcard::CardImage image, const std::string& atr)
{
    if (const auto keys = ProfileChannelKeys(atr))
        image.SetChannelKeys(image.generation >= 2 ? Vcard::kGen2UserChannelKey : Vcard::kGen1UserChannelKey, *keys);
    return image;
}

} // namespace Pkcs11Test
