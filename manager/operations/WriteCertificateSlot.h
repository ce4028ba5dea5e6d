#pragma once

#include <string>

namespace Dov::Ziruvorozo::Terminal {
class Card;
struct CertificateBundle;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// A certificate slot of the card ("C000C001", "C000C002", "C000C003": the
// certificate file, whose last two characters name the slot's private key)
// is written only before activation, in a session with the remote service's
// channel (type 5): an applet in another state goes back to Personalised
// first, and the channel is opened anew in that state.

// The slot gets the bundle's certificate and RSA key; the key's parts are
// written once and do not stay in the card's object cache.
void ImportCertificate(Terminal::Card& card, const std::string& slot, const Terminal::CertificateBundle& bundle);

// The slot's certificate file is emptied; its key stays.
void RemoveCertificate(Terminal::Card& card, const std::string& slot);

} // namespace Dov::Ziruvorozo::Manager
