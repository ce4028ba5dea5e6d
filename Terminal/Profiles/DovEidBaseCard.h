#pragma once

#include "Terminal/Card/Card.h"

#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The first-generation card: the 48 action functions through which every
// object of the card is read, created, updated and deleted, and the serial
// number from D003. Built directly for the plain first-generation ATRs (label
// "Card"): such a card opens no secure channel and configures and
// personalises nothing. The family profiles derive from it.
class DovEidBaseCard : public Card {
public:
    // Sends nothing beyond what Card's constructor sends.
    DovEidBaseCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> handler,
                   bool cacheEnabled, const std::string& typeName, const std::string& displayName);
    ~DovEidBaseCard() override;

protected:
    // The content of D003 as upper-case hexadecimal text, from the object
    // cache when it holds the file; "" on any failure.
    std::string OnGetSerialNumber() override;
};

} // namespace Dov::Ziruvorozo::Terminal
