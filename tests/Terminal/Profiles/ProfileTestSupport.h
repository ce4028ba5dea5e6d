#pragma once

#include "tests/Terminal/Integration/VirtualCardSetup.h"
#include "tests/vcard/CardFamily.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/CardRegistry.h"
#include "Terminal/Profiles/CardProfiles.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing {

// One complete image per generation for the whole program (key generation
// is slow); every family gets a copy answering with its own ATR.
const Vcard::CardImage& BaseImage(int generation);
Vcard::CardImage FamilyImage(const CardRegistry::Entry& entry);
// The complete image of a family (its own layout, keys, PINs and local
// channel keys), made once per program; and that image answering with the
// entry's ATR.
const Vcard::CardImage& CompleteImageOf(Vcard::CardFamily family);
Vcard::CardImage CompleteFamilyImage(const CardRegistry::Entry& entry);

// The registry's table entry of a profile type's first ATR.
CardRegistry::Entry EntryOf(const std::string& typeName);

// A virtual card in process on `image`, its commands noted, and the card
// object the registry makes for the image's ATR (profiles registered).
struct ProfileCard {
    std::shared_ptr<SpyHandler> handler;
    std::shared_ptr<Card> card;
};
ProfileCard ConnectProfile(const Vcard::CardImage& image, bool cacheEnabled = true);

// Every object a host reads from a card, through Card::Get only (so that a
// second run is served by the object cache): applet version and status
// object, card manager, serial number, identity, picture (the cards that
// have one), card information, the certificate
// collection and version, those of the PINs 01 02 03 05 the card has, every
// key pair's private and public key, and every other file of the image.
void ReadWholeCard(Card& card, const Vcard::CardImage& image);
// The same, comparing each object with what the image holds.
void ExpectWholeCardRead(Card& card, const Vcard::CardImage& image);

// The least APDUs the reading steps need for ReadWholeCard on `image`: per
// file read a SELECT of the MF, a SELECT by path and one READ BINARY per 255
// bytes; per absent certificate file the two SELECTs (collection and version
// alike); per present one in the version also its two short READ BINARYs;
// one command for the applet version; two GET DATA per PIN and key, and a
// GET RESPONSE for each public key's long answer.
std::uint64_t LeastReadApdus(const Vcard::CardImage& image);

// The change marker of the image's certificate files, computed here from the
// file bodies: the last 32 bytes before the end the length field announces.
std::uint8_t ExpectedCertificatesVersion(const Vcard::CardImage& image);

} // namespace Dov::Ziruvorozo::Terminal::Testing
