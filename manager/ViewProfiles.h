#pragma once

#include "Terminal/Card/CardFamily.h"

#include <vector>

// How the card view shows the cards of one family: which identity fields,
// the picture, the certificate and reference titles, the commands, and what
// the window offers such a card beyond them. The texts are the window's own
// (context "Holmbrook"), translated where they are shown. Adding a card
// family is one row of the table, or none when the family's cards are shown
// as their generation's.
struct ViewProfile {
    enum Field { FirstName, LastName, BirthDate, Gender, Oib, Residence, Nationality, ReferenceNumber, Additional };
    enum class Commands { None, HolderPins, UserPin };
    enum class Picture { Hidden, Shown, WhenTheCardHasOne };

    Dov::Ziruvorozo::Terminal::CardFamily family;
    // Every identity field shows and the rest of the view stays as it is:
    // the cards known only by their chip, whose data nothing else describes.
    bool everyField;
    // Null: the card's display name.
    const char* label;
    std::vector<Field> fields;
    bool showLine;
    Picture picture;
    bool showProfileImage;
    // Null: the form's own title.
    const char* authCertTitle;
    const char* signCertTitle;
    const char* referenceTitle;
    // HolderPins: activation and the identification PIN, signature PIN and
    // PUK commands; UserPin: activation and the one PIN's change.
    Commands commands;
    // The additional certificate slot takes imports.
    bool additionalImport;
    // An activated card offers the mobile identity service.
    bool mobileIdentity;
};

// The view profile of a card of `family`; every second-generation card,
// whatever its family, is shown as its generation's. Null for a card no
// profile of the table claims.
const ViewProfile* ViewProfileOf(Dov::Ziruvorozo::Terminal::CardFamily family, bool secondGeneration);
