/*
 * Declares a File whose content is the card-information record. The record is kept both as raw
 * Data and as five parsed text fields. SetData and the setters keep the two in step.
 */
#pragma once

#include "Terminal/Card/File.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The card-information record: tag 04 holding 5 text fields, tags 01 to 05.
class FileCardInfo : public File {
public:
    FileCardInfo(ICommandHandler& handler, const std::string& path, FileType type, std::uint8_t shortFileIdentifier,
        const bytes& securityAttributes, std::uint16_t size);
    ~FileCardInfo() override = default;

    // Fills the fields from a file's content; malformed content raises -4.
    void SetData(const bytes& content);
    // Rebuilds Data from the fields.
    void SerializeData();

    // Each getter returns the field as last set; it stays empty until SetData or a setter fills
    // it.
    const std::string& GetCardNumber() const { return CardNumber; }
    const std::string& GetIssueDate() const { return IssueDate; }
    const std::string& GetExpirationDate() const { return ExpirationDate; }
    const std::string& GetIssuer() const { return Issuer; }
    const std::string& GetIssuingState() const { return IssuingState; }

    // Each setter stores the value, rebuilds Data and raises a change event named after the field;
    // an unchanged value does nothing.
    void SetCardNumber(const std::string& value);
    void SetIssueDate(const std::string& value);
    void SetExpirationDate(const std::string& value);
    void SetIssuer(const std::string& value);
    void SetIssuingState(const std::string& value);

private:
    // Shared by all five setters; property is the name sent with the change event.
    void SetField(std::string& field, const std::string& value, const char* property);

    std::string CardNumber;
    std::string IssueDate;
    std::string ExpirationDate;
    std::string Issuer;
    std::string IssuingState;
};

} // namespace Dov::Ziruvorozo::Terminal
