#pragma once

#include <string>

namespace Dov::Ziruvorozo::Terminal {
class Card;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// The holder takes a personalised card over: the initial identification PIN
// ("02") is changed to the holder's and presented once, the signature PIN
// ("01") and the PUK ("05") get the holder's values, and the applet state
// becomes Activated. A PIN the holder was not asked for (null) gets blanks
// as long as its maximum length, so that no value is left that someone else
// knows; a card without that PIN is activated all the same. One session with
// the profile's channel (type 4). A wrong initial PIN raises -6 with the
// tries left; the values are the caller's, which wipes them.
void ActivateCard(Terminal::Card& card, const std::string& initialPin, const std::string& identificationPin,
                  const std::string* signaturePin, const std::string* puk);

} // namespace Dov::Ziruvorozo::Manager
