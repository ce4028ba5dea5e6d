/*
 * Maps the card-information record to five text fields. SetData reads the texts under tag 04 and
 * passes each to its setter. Every setter re-encodes the whole record into File's Data and raises
 * a property change.
 */
#include "Terminal/Card/FileCardInfo.h"

#include "Terminal/Card/RecordReader.h"
#include "Terminal/Card/RecordWriter.h"

#include <array>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr std::uint8_t RecordTag = 0x04;

using Setter = void (FileCardInfo::*)(const std::string&);

// Child tags are 01 to 05 in this order.
const std::array<Setter, 5> Setters{{
    &FileCardInfo::SetCardNumber,
    &FileCardInfo::SetIssueDate,
    &FileCardInfo::SetExpirationDate,
    &FileCardInfo::SetIssuer,
    &FileCardInfo::SetIssuingState,
}};

} // namespace

FileCardInfo::FileCardInfo(ICommandHandler& handler, const std::string& path, FileType type,
    std::uint8_t shortFileIdentifier, const bytes& securityAttributes, std::uint16_t size)
    : File(handler, path, type, shortFileIdentifier, securityAttributes, size)
{
}

void FileCardInfo::SetData(const bytes& content)
{
    // Asks for as many texts as there are setters; texts[2], for example, goes to
    // SetExpirationDate (tag 03). Each setter call may re-encode Data.
    const auto texts = RecordReader::ReadTexts(content, RecordTag, Setters.size());
    for (std::size_t i = 0; i < Setters.size(); ++i)
        (this->*Setters[i])(texts[i]);
}

void FileCardInfo::SerializeData()
{
    // Calls File::SetData explicitly, because this class's SetData parses content instead of
    // storing it. The field order here must match the Setters order.
    File::SetData(EncodeTextRecord(RecordTag, {&CardNumber, &IssueDate, &ExpirationDate, &Issuer, &IssuingState}));
}

void FileCardInfo::SetField(std::string& field, const std::string& value, const char* property)
{
    // An unchanged value neither re-encodes nor notifies, so reloading identical content raises no
    // events.
    if (field == value)
        return;
    field = value;
    // Data is rebuilt before the event, so a listener that reads Data already sees the new value.
    SerializeData();
    RaisePropertyChanged(property);
}

void FileCardInfo::SetCardNumber(const std::string& value) { SetField(CardNumber, value, "CardNumber"); }
void FileCardInfo::SetIssueDate(const std::string& value) { SetField(IssueDate, value, "IssueDate"); }
void FileCardInfo::SetExpirationDate(const std::string& value)
{
    SetField(ExpirationDate, value, "ExpirationDate");
}
void FileCardInfo::SetIssuer(const std::string& value) { SetField(Issuer, value, "Issuer"); }
void FileCardInfo::SetIssuingState(const std::string& value) { SetField(IssuingState, value, "IssuingState"); }

} // namespace Dov::Ziruvorozo::Terminal
