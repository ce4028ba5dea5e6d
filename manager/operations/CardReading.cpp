/*
 * Reads the card view's values one object at a time through the card's typed Get: a PIN's panel,
 * the card-information and identity records, a certificate slot with its key, and the picture.
 * Panel and slot readers turn every error into a default value the view hides, while a missing
 * record throws.
 */
#include "manager/operations/CardReading.h"

#include "manager/operations/PinOf.h"

#include "Terminal/Card/Card.h"
#include "Terminal/Card/Certificate.h"
#include "Terminal/Card/FileCardInfo.h"
#include "Terminal/Card/FileCertificate.h"
#include "Terminal/Card/FileIdentity.h"
#include "Terminal/Card/FilePicture.h"
#include "Terminal/Card/Pin.h"
#include "Terminal/Card/PrivateKey.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Manager {

using Terminal::ErrorCode;
using Terminal::TerminalException;

PinPanel ReadPinPanel(Terminal::Card& card, const std::string& reference)
{
    try {
        const auto pin = PinOf(card, reference);
        // A missing minimum or maximum length shows as 0; the tries are taken as the PIN object
        // reports them.
        return {true, pin->GetMinLength().value_or(0), pin->GetMaxLength().value_or(0), pin->GetMaxTries(),
                pin->GetRemTries()};
    } catch (...) {
        return {};
    }
}

CardInfoTexts ReadCardInfo(Terminal::Card& card)
{
    const auto info = card.Get<Terminal::FileCardInfo>("");
    if (!info)
        throw TerminalException(ErrorCode::InvalidState, "Card information not found.");
    return {info->GetCardNumber(), info->GetIssueDate(), info->GetExpirationDate(), info->GetIssuer(),
            info->GetIssuingState()};
}

IdentityTexts ReadIdentity(Terminal::Card& card)
{
    const auto identity = card.Get<Terminal::FileIdentity>("");
    if (!identity)
        throw TerminalException(ErrorCode::InvalidState, "Identity not found.");
    return {identity->GetFirstName(),  identity->GetLastName(),   identity->GetBirthDate(),
            identity->GetGender(),     identity->GetBirthPlace(), identity->GetOib(),
            identity->GetResidence(),  identity->GetNationality(), identity->GetEmployer(),
            identity->GetDepartment(), identity->GetFunction(),   identity->GetReferenceNumber(),
            identity->GetAdditional()};
}

CertificateSlot ReadCertificateSlot(Terminal::Card& card, const std::string& file)
{
    CertificateSlot slot;
    try {
        const auto record = card.Get<Terminal::FileCertificate>(file);
        if (!record)
            return slot;
        if (!record->GetCertificateData().empty()) {
            Terminal::Certificate certificate(record->GetCertificateData());
            certificate.ExtractValidity();
            const bool ec = certificate.GetKeyType() == Terminal::Certificate::KeyTypeEc;
            slot.certificate = CertificateSlot::Certificate{certificate.GetValidTo(), ec, certificate.GetKeyBits(),
                                                            ec ? certificate.GetECName() : std::string()};
        } else {
            // With no certificate data, the slot takes one unless the record's size is exactly 4;
            // size 4 leaves enabled false, so the key is still looked up below.
            slot.enabled = record->GetSize() != 4;
        }
        slot.readable = true;
    } catch (...) {
        // Any read or parse failure returns a fresh slot, so readable stays false even if fields
        // above were already set.
        return CertificateSlot();
    }
    // An empty slot that takes a certificate shows no key; one that holds a
    // certificate, or no slot at all, shows whether the card has the key.
    if (!slot.certificate && slot.enabled)
        return slot;
    slot.keyLooked = true;
    try {
        // The key is named by the file's last two characters, so "C000C001" gives "01"; a name
        // shorter than two makes substr throw, which the catch treats as no key.
        if (const auto key = card.Get<Terminal::PrivateKey>(file.substr(file.size() - 2))) {
            slot.keyFound = true;
            slot.nonRepudiation = key->GetNonRepudiation() != 0;
        }
    } catch (const std::exception&) {
    }
    return slot;
}

std::optional<Terminal::bytes> ReadPicture(Terminal::Card& card)
{
    try {
        const auto picture = card.Get<Terminal::FilePicture>("");
        // No picture object gives empty bytes, unlike nullopt, which only a TerminalException
        // produces.
        return picture ? picture->GetPicture() : Terminal::bytes();
    } catch (const TerminalException&) {
        return std::nullopt;
    }
}

} // namespace Dov::Ziruvorozo::Manager
