/*
 * Parses and rebuilds the identity file, a tag-01 record of thirteen texts. SetData reads the
 * texts and hands each to its setter through a table of member pointers indexed by child-tag
 * order. Every setter goes through SetField, which on a changed value re-encodes Data from all
 * thirteen fields with SerializeData and then raises a property change. The table and the field
 * list in SerializeData must keep the same order, or a text read under one tag would be written
 * back under another.
 */
#include "Terminal/Card/FileIdentity.h"

#include "Terminal/Card/RecordReader.h"
#include "Terminal/Card/RecordWriter.h"

#include <array>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr std::uint8_t RecordTag = 0x01;

using Setter = void (FileIdentity::*)(const std::string&);

// Child tags are 01 to 0D in this order.
const std::array<Setter, 13> Setters{{
    &FileIdentity::SetFirstName,
    &FileIdentity::SetLastName,
    &FileIdentity::SetBirthDate,
    &FileIdentity::SetBirthPlace,
    &FileIdentity::SetGender,
    &FileIdentity::SetResidence,
    &FileIdentity::SetOib,
    &FileIdentity::SetEmployer,
    &FileIdentity::SetDepartment,
    &FileIdentity::SetFunction,
    &FileIdentity::SetReferenceNumber,
    &FileIdentity::SetAdditional,
    &FileIdentity::SetNationality,
}};

} // namespace

FileIdentity::FileIdentity(ICommandHandler& handler, const std::string& path, FileType type,
    std::uint8_t shortFileIdentifier, const bytes& securityAttributes, std::uint16_t size)
    : File(handler, path, type, shortFileIdentifier, securityAttributes, size)
{
}

void FileIdentity::SetData(const bytes& content)
{
    // Asks for one text per setter; texts[i] belongs to child tag i + 1, so the text of tag 05
    // goes to SetGender.
    const auto texts = RecordReader::ReadTexts(content, RecordTag, Setters.size());
    // Unchanged fields cost nothing; each changed one re-encodes Data, so a SetData that changes
    // all thirteen encodes thirteen times.
    for (std::size_t i = 0; i < Setters.size(); ++i)
        (this->*Setters[i])(texts[i]);
}

void FileIdentity::SerializeData()
{
    File::SetData(EncodeTextRecord(RecordTag,
        {&FirstName, &LastName, &BirthDate, &BirthPlace, &Gender, &Residence, &Oib, &Employer, &Department,
            &Function, &ReferenceNumber, &Additional, &Nationality}));
}

// Equal values return early, so neither Data nor listeners are touched; otherwise Data is rebuilt
// before the notice, so a listener reading Data sees the new value.
void FileIdentity::SetField(std::string& field, const std::string& value, const char* property)
{
    if (field == value)
        return;
    field = value;
    SerializeData();
    RaisePropertyChanged(property);
}

void FileIdentity::SetFirstName(const std::string& value) { SetField(FirstName, value, "FirstName"); }
void FileIdentity::SetLastName(const std::string& value) { SetField(LastName, value, "LastName"); }
void FileIdentity::SetBirthDate(const std::string& value) { SetField(BirthDate, value, "BirthDate"); }
void FileIdentity::SetBirthPlace(const std::string& value) { SetField(BirthPlace, value, "BirthPlace"); }
void FileIdentity::SetGender(const std::string& value) { SetField(Gender, value, "Gender"); }
void FileIdentity::SetResidence(const std::string& value) { SetField(Residence, value, "Residence"); }
void FileIdentity::SetOib(const std::string& value) { SetField(Oib, value, "Oib"); }
void FileIdentity::SetEmployer(const std::string& value) { SetField(Employer, value, "Employer"); }
void FileIdentity::SetDepartment(const std::string& value) { SetField(Department, value, "Department"); }
void FileIdentity::SetFunction(const std::string& value) { SetField(Function, value, "Function"); }
void FileIdentity::SetReferenceNumber(const std::string& value)
{
    SetField(ReferenceNumber, value, "ReferenceNumber");
}
void FileIdentity::SetAdditional(const std::string& value) { SetField(Additional, value, "Additional"); }
void FileIdentity::SetNationality(const std::string& value) { SetField(Nationality, value, "Nationality"); }

} // namespace Dov::Ziruvorozo::Terminal
