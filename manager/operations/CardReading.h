#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <optional>
#include <string>

namespace Dov::Ziruvorozo::Terminal {
class Card;
} // namespace Dov::Ziruvorozo::Terminal

namespace Dov::Ziruvorozo::Manager {

// What the card view shows of a card, read into values: a task reads them on
// its own thread and hands them to the window, which alone shows them. Every
// object is read cache first, then from the card, as the card manager reads
// them all; the texts are the card's own (UTF-8, dates "yyyy-MM-dd").

// One PIN of the PIN panel. A PIN the card gives no object for, or whose
// object does not read, is not `present`: the panel hides it.
struct PinPanel {
    bool present = false;
    int minLength = 0;
    int maxLength = 0;
    int maxTries = 0;
    int triesLeft = 0;
};
// Never throws, as a PIN that cannot be read is only a PIN not shown.
PinPanel ReadPinPanel(Terminal::Card& card, const std::string& reference);

// The card-information record; -3 "Card information not found." when the
// card gives none.
struct CardInfoTexts {
    std::string cardNumber;
    std::string issueDate;
    std::string expirationDate;
    std::string issuer;
    std::string issuingState;
};
CardInfoTexts ReadCardInfo(Terminal::Card& card);

// The holder's identity record; -3 "Identity not found." when the card gives
// none.
struct IdentityTexts {
    std::string firstName;
    std::string lastName;
    std::string birthDate;
    std::string gender;
    std::string birthPlace;
    std::string oib;
    std::string residence;
    std::string nationality;
    std::string employer;
    std::string department;
    std::string function;
    std::string referenceNumber;
    std::string additional;
};
IdentityTexts ReadIdentity(Terminal::Card& card);

// One certificate slot: the certificate file `file` ("C000C001" ...) and the
// private key its last two characters name.
struct CertificateSlot {
    struct Certificate {
        // The validity's end as the certificate gives it (UTCTime or
        // GeneralizedTime text).
        std::string validTo;
        bool ec = false;
        int keyBits = 0;
        // The curve's name of an EC key; may be empty.
        std::string curve;
    };

    // The file was read and what it holds parsed; a slot that was not is
    // hidden.
    bool readable = false;
    // A file with room only for the record's header holds no slot.
    bool enabled = false;
    std::optional<Certificate> certificate;
    // The key is looked for when the file holds a certificate, and for a
    // file that holds no slot; `keyFound` tells whether the card gave it.
    bool keyLooked = false;
    bool keyFound = false;
    bool nonRepudiation = false;

    // The slot holds a certificate the view counts as present.
    bool HoldsCertificate() const { return readable && certificate.has_value(); }
};
// Never throws: a slot that cannot be read is only a slot not shown.
CertificateSlot ReadCertificateSlot(Terminal::Card& card, const std::string& file);

// The holder's picture: no value when it could not be read (a missing file,
// an error of the card), empty bytes when the card holds none. Errors other
// than the card library's pass on.
std::optional<Terminal::bytes> ReadPicture(Terminal::Card& card);

} // namespace Dov::Ziruvorozo::Manager
