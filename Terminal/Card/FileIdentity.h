/*
 * Declares the identity file: thirteen text fields read from and written to a tag-01 record, each
 * with a getter and a setter that keep the encoded Data and change notices in step with the field.
 */
#pragma once

#include "Terminal/Card/File.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal {

// The identity record: tag 01 holding 13 text fields, tags 01 to 0D.
class FileIdentity : public File {
public:
    FileIdentity(ICommandHandler& handler, const std::string& path, FileType type, std::uint8_t shortFileIdentifier,
        const bytes& securityAttributes, std::uint16_t size);
    ~FileIdentity() override = default;

    // Fills the fields from a file's content; malformed content raises -4.
    void SetData(const bytes& content);
    // Rebuilds Data from the fields.
    void SerializeData();

    // Getters return references into the object, valid only while it lives and until the matching
    // setter changes the field.
    const std::string& GetFirstName() const { return FirstName; }
    const std::string& GetLastName() const { return LastName; }
    const std::string& GetBirthDate() const { return BirthDate; }
    const std::string& GetBirthPlace() const { return BirthPlace; }
    const std::string& GetGender() const { return Gender; }
    const std::string& GetResidence() const { return Residence; }
    const std::string& GetOib() const { return Oib; }
    const std::string& GetEmployer() const { return Employer; }
    const std::string& GetDepartment() const { return Department; }
    const std::string& GetFunction() const { return Function; }
    const std::string& GetReferenceNumber() const { return ReferenceNumber; }
    const std::string& GetAdditional() const { return Additional; }
    const std::string& GetNationality() const { return Nationality; }

    // Each setter hands its field and its property name to SetField; the name given is the one
    // listeners receive in the change notice.
    void SetFirstName(const std::string& value);
    void SetLastName(const std::string& value);
    void SetBirthDate(const std::string& value);
    void SetBirthPlace(const std::string& value);
    void SetGender(const std::string& value);
    void SetResidence(const std::string& value);
    void SetOib(const std::string& value);
    void SetEmployer(const std::string& value);
    void SetDepartment(const std::string& value);
    void SetFunction(const std::string& value);
    void SetReferenceNumber(const std::string& value);
    void SetAdditional(const std::string& value);
    void SetNationality(const std::string& value);

private:
    // Shared by every setter; does nothing when the value is unchanged.
    void SetField(std::string& field, const std::string& value, const char* property);

    // The thirteen fields, in child-tag order 01 to 0D, the same order as the setter table and the
    // encoded record.
    std::string FirstName;
    std::string LastName;
    std::string BirthDate;
    std::string BirthPlace;
    std::string Gender;
    std::string Residence;
    std::string Oib;
    std::string Employer;
    std::string Department;
    std::string Function;
    std::string ReferenceNumber;
    std::string Additional;
    std::string Nationality;
};

} // namespace Dov::Ziruvorozo::Terminal
