#pragma once

#include "Terminal/Card/ISecureChannel.h"
#include "Terminal/Card/SecureChannelType.h"
#include "Terminal/Foundation/ChannelKeys.h"

#include <memory>

namespace Dov::Ziruvorozo::Terminal {

class Card;

// Which service settings a first-generation family's remote channel uses.
enum class RemoteServiceSection {
    CasService,    // Config
    CasServicePel, // ConfigPel
};

// The local key pair of one first-generation family, from ChannelKeys.
using Gen1KeySelector = const ChannelKeyPair& (*)(const ChannelKeys&);

// Opens a first-generation card's secure channel (the profiles'
// OnOpenSecureChannel):
// - type 4: the family's key pair (ChannelKeys) against key reference 12
//   (SDO.DevUser), key A encrypting and key B MACing;
// - type 5: through the remote card-authentication service of `section`
//   against key reference 10 (SDO.DevAdmin). With UseSsl the service must
//   prove itself against the configured SslCaCertificate. The client lives
//   for this opening only.
// Every other type raises -7 "Secure channel type not supported." before the
// configuration is read or anything is sent. The serial-number file comes
// from the card's object cache when it holds it.
std::shared_ptr<ISecureChannel> OpenGen1SecureChannel(Card& card, SecureChannelType type, Gen1KeySelector keys,
                                                      RemoteServiceSection section);

// The personalisation step of the first-generation families: logs
// "Personalize..." (and, with `announceStatus`, "Set applet status to
// PERSONALIZED.") and sets the applet status to 3, the only command it sends.
void PersonalizeGen1Card(Card& card, bool announceStatus);

} // namespace Dov::Ziruvorozo::Terminal
