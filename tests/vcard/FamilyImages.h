#pragma once

// Card images per card family: blank chips that a configuration starts
// from, and complete cards as configuration leaves them.

#include "tests/vcard/CardFamily.h"
#include "tests/vcard/CardImageFactory.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal::Vcard {

// The device values a complete first-generation image holds in SDO.DevPerso
// (object 10): fixed test values, 16 bytes each.
ChannelKeyPair FixtureDevPersoKeys();

// The keys of the family's local channel as its complete image holds them:
// the profile's default pair (section ChannelKeys) in SDO.DevUser (0C) on the
// first generation, where the Tav cards take the Sor pair and the base family
// the eID pair; the user keys under reference 1 on the second. A profile
// opens its type-4 channel on the complete image without a configuration file.
ChannelKeyPair FamilyChannelKeys(CardFamily family);

// A blank chip of a configurable family (IsConfigurable): the applet is
// installed (status 1), the MF holds the provisional EF.SN and, for the
// families whose configuration rewrites it (eID, health, Sor, Tav), the
// directory file EF.DIR; no other file and no security data object. The keys
// that configuration will load are guarded as on the configured card
// (keyGuards). `atr` is one of the family's ATRs; empty takes its first.
// Throws std::invalid_argument for another family or an ATR not its own.
CardImage MakeBlankImage(CardFamily family, const std::string& atr = {});

// The transport key of the boot-loader chip images (the data of the root
// applet's SELECT), as hexadecimal text.
inline constexpr const char* kChipTransportKey = "8B5E0F3A6C17D2944AE3B1C70F69D25B";
// The package whose applet the boot-loader chip runs: the IAS-ECC applet's.
inline constexpr const char* kAppletPackageAid = "717576696173656363";

// A chip before its applet exists, as the card manager's initialisation
// finds it: its boot loader takes the transport key kChipTransportKey; it
// answers with the first ATR of the family the registry knows only as such
// (DovEidBase) until its configuration gives it historical bytes; no
// package is loaded. Installing the applet of package kAppletPackageAid
// lays out what MakeBlankImage gives the eID family, with applet status 1.
CardImage MakeBootLoaderImage();

// A complete card of any family with test keys that really sign and decipher,
// certificates of `ca`, the fixture PINs, the family's local channel keys
// (FamilyChannelKeys) and the fixture remote-path keys. First generation:
// the layout that the family's configuration writes (files, sizes, access
// rules, short identifiers, PINs, keys, device keys, security environments),
// applet status 2 (configured); the base family takes the eID layout. Second
// generation: MakeGen2Image under the family's ATR. Throws
// std::invalid_argument for an ATR that is not the family's.
CardImage MakeCompleteImage(CardFamily family, const TestCa& ca, const FixturePins& pins = {},
                            const std::string& atr = {});

} // namespace Dov::Ziruvorozo::Terminal::Vcard
