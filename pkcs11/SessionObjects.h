#pragma once

#include "pkcs11/SessionCertificates.h"

#include "Terminal/Card/CardSession.h"

#include <memory>
#include <vector>

namespace Dov::Ziruvorozo::Pkcs11 {

class Pkcs11Object;

// The objects of a new session, made from the certificates its slot shows:
// per certificate the certificate object, its public key and, where the card
// holds the key, its private key, numbered 1 to n in that order.
class SessionObjects {
public:
    // Inside the caller's session, which opens its channel for a private key
    // that must come from the card.
    static std::vector<std::shared_ptr<Pkcs11Object>> Make(Terminal::CardSession& session,
                                                           const std::vector<SessionCertificate>& certificates);
};

} // namespace Dov::Ziruvorozo::Pkcs11
