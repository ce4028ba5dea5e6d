#pragma once

#include "Terminal/Card/Card.h"
#include "Terminal/Foundation/ChannelKeys.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The second-generation card: at creation it makes sure the serial-number
// file, or else the signature application, is selected; it registers the 48
// action functions (keys addressed as BF92/BFA2), reads the serial number
// from D003 and holds the user keys of the local secure channel. Second-
// generation cards are neither configured nor personalised here.
class Gen2BaseCard : public Card {
public:
    // SELECT of D003; when the card refuses it, SELECT by AID of the signature
    // application, whose failure leaves the constructor (-5).
    Gen2BaseCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
                 bool cacheEnabled, const std::string& typeName, const std::string& displayName);
    ~Gen2BaseCard() override;

    // The user encryption and MAC keys of the local channel (key reference 1),
    // from one read of the configuration (ChannelKeys) on every call: a file
    // rewritten meanwhile cannot pair keys of two of its versions.
    virtual ChannelKeyPair GetUserKeys();

protected:
    std::string OnGetSerialNumber() override;

    // Type 4 with the user keys under key reference 1; type 5 through the
    // remote card-authentication service (section "CasService") under key
    // reference 2, with all-zero keys of the user keys' length; every other
    // type -7 before the configuration is read or anything is sent.
    std::shared_ptr<ISecureChannel> OpenGen2SecureChannel(SecureChannelType type);
};

} // namespace Dov::Ziruvorozo::Terminal
