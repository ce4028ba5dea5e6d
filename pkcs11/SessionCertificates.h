#pragma once

#include "Terminal/Card/CardFamily.h"
#include "Terminal/Card/CardSession.h"
#include "Terminal/Card/FileCertificate.h"

#include <memory>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Pkcs11 {

// One certificate file of the card that the sessions of a slot show.
struct SessionCertificate {
    // The key reference: the last two characters of the file's name.
    std::string id;
    // The first word of the objects' labels ("Signature", ...); may be empty.
    std::string word;
    std::shared_ptr<Terminal::FileCertificate> file;
};

// Which of the card's certificates belong to a slot's key set.
class SessionCertificates {
public:
    struct Role {
        std::string word;
        bool shown;
    };

    // The label word of a certificate of the family and whether the slot of
    // `keySet` shows it; a slot of no known key set shows every certificate.
    static Role RoleOf(const Terminal::CardFamilyInfo& family, const std::string& id, const std::string& keySet);

    // The card's certificate files (from its object cache when there) that
    // the slot of `keySet` shows, in the card's order; files without a
    // certificate are passed over. Runs inside the caller's session, which
    // opens its channel when the collection must come from the card.
    static std::vector<SessionCertificate> Select(Terminal::CardSession& session, const std::string& keySet);
};

} // namespace Dov::Ziruvorozo::Pkcs11
