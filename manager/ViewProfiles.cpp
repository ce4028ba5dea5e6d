/*
 * Holds the card view's profile table and the lookup that picks a row. All second-generation cards
 * share one profile; any other card takes the first row whose family matches. The titles are
 * marked with QT_TRANSLATE_NOOP, so they stay untranslated here and are translated where they are
 * shown.
 */
#include "manager/ViewProfiles.h"

#include <QtGlobal>

using Dov::Ziruvorozo::Terminal::CardFamily;

namespace {

using F = ViewProfile;

// Authentication certificate title shared by the second-generation profile and three family rows.
const char* const IdentificationCertificate = QT_TRANSLATE_NOOP("Holmbrook", "Identification Certificate");

// Its family, None, is never compared: ViewProfileOf returns this row before it looks at the
// family.
const ViewProfile SecondGeneration = {
    CardFamily::None, false, nullptr, {F::FirstName, F::LastName, F::BirthDate, F::Gender, F::Oib, F::Nationality},
    true, F::Picture::Hidden, false, IdentificationCertificate, nullptr, nullptr, F::Commands::HolderPins, false,
    false};

// Each row follows ViewProfile's member order: family, every field, label, fields, line, picture,
// profile image, the three titles, commands, import, mobile identity. For example, the health card
// row shows no picture, titles its reference "MBO" and takes imports into its additional slot.
const ViewProfile ViewProfiles[] = {
    {CardFamily::DovEidBase, true, nullptr, {}, false, F::Picture::Hidden, false, nullptr, nullptr, nullptr,
     F::Commands::None, false, false},
    {CardFamily::DovEid, false, QT_TRANSLATE_NOOP("Holmbrook", "DOV eID Card"),
     {F::FirstName, F::LastName, F::BirthDate, F::Gender, F::Oib, F::Residence, F::Nationality}, true,
     F::Picture::Shown, false, IdentificationCertificate, nullptr, nullptr, F::Commands::HolderPins, false, true},
    {CardFamily::TavCorporate, false, QT_TRANSLATE_NOOP("Holmbrook", "eTAV Card"),
     {F::FirstName, F::LastName, F::BirthDate, F::Gender, F::Oib, F::Nationality, F::ReferenceNumber, F::Additional},
     true, F::Picture::Shown, false, IdentificationCertificate, nullptr,
     QT_TRANSLATE_NOOP("Holmbrook", "Member Number"), F::Commands::HolderPins, false, false},
    {CardFamily::SorCorporate, false, QT_TRANSLATE_NOOP("Holmbrook", "Kestrona Card"),
     {F::FirstName, F::LastName, F::BirthDate, F::Gender, F::Oib, F::Nationality, F::Additional}, true,
     F::Picture::WhenTheCardHasOne, false, IdentificationCertificate, nullptr, nullptr, F::Commands::HolderPins, false,
     false},
    {CardFamily::PelCorporate, false, QT_TRANSLATE_NOOP("Holmbrook", "PEL Corporate Card"),
     {F::FirstName, F::LastName, F::Oib}, true, F::Picture::Hidden, true, nullptr,
     QT_TRANSLATE_NOOP("Holmbrook", "Encryption Certificate"), nullptr, F::Commands::UserPin, false, false},
    {CardFamily::DovEidHealth, false, QT_TRANSLATE_NOOP("Holmbrook", "DOV eID Health Card"),
     {F::FirstName, F::LastName, F::Oib, F::ReferenceNumber}, true, F::Picture::Hidden, false, nullptr, nullptr,
     QT_TRANSLATE_NOOP("Holmbrook", "MBO"), F::Commands::UserPin, true, false},
};

} // namespace

const ViewProfile* ViewProfileOf(CardFamily family, bool secondGeneration)
{
    if (secondGeneration)
        return &SecondGeneration;
    // Rows are searched in order and the first match wins, so a later row for the same family
    // would never be reached. A family with no row gives null.
    for (const ViewProfile& row : ViewProfiles)
        if (row.family == family)
            return &row;
    return nullptr;
}
