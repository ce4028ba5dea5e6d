#pragma once

#include "tests/vcard/CardImage.h"

#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// What differs between two states of a card's memory, one line per item:
// "file CD00CD01 changed", "PIN 02 added", "object BFFB01 removed",
// "applet changed" and so on. Empty when the card is as it was. Compares
// everything a card command can change (files with their control
// parameters and contents, PINs with their counters, keys, security data
// objects, channel keys, the applet) and also the ATR, UID and the rest of
// the image, but not its name. Values are never shown: items may be secret.
// Use: take VirtualCard::Snapshot before an operation that must leave the
// card untouched and compare it with the one taken after.
std::vector<std::string> CardImageDifferences(const CardImage& before, const CardImage& after);

} // namespace Dov::Ziruvorozo::Terminal::Vcard
