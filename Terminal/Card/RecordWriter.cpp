/*
 * Builds file records with BerTlvObject, checking every size before anything is encoded, so an
 * oversized field raises -4 and no partial record is returned. Tags reach BerTlvObject as
 * hexadecimal text.
 */
#include "Terminal/Card/RecordWriter.h"

#include "Terminal/Apdu/BerTlvObject.h"
#include "Terminal/Foundation/TerminalException.h"

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr std::size_t MaxLength = 0xFFFF;

// The same three length forms the reader accepts: up to 0x7F takes 1 byte, 0x80 to 0xFF take 2 (81
// xx), larger values take 3 (82 xx xx).
std::size_t LengthFieldSize(std::size_t length)
{
    return length < 0x80 ? 1 : length <= 0xFF ? 2 : 3;
}

[[noreturn]] void TooLarge()
{
    throw TerminalException(ErrorCode::InvalidArgument, "Tag value to large.");
}

std::string TagText(std::uint8_t tag)
{
    return ToString(bytes{tag}, Encoding::Hex);
}

} // namespace

bytes EncodeTextRecord(std::uint8_t tag, std::initializer_list<const std::string*> fields)
{
    std::size_t content = 0;
    for (const std::string* field : fields) {
        if (field->size() > MaxLength)
            TooLarge();
        // Each child costs one tag byte, its length field and its value: "abc" adds 1 + 1 + 3 = 5,
        // an empty text adds 2.
        content += 1 + LengthFieldSize(field->size()) + field->size();
    }
    if (content > MaxLength)
        TooLarge();

    BerTlvObject tlv;
    tlv.AddTL(TagText(tag));
    // Children are numbered from 01 in the order of fields, the numbering ReadTexts reads back.
    std::uint8_t child = 1;
    for (const std::string* field : fields)
        tlv.AddTLV(TagText(child++), bytes(field->begin(), field->end()));
    tlv.closeTLV();
    return tlv.data;
}

bytes EncodePrimitiveRecord(std::uint8_t tag, const bytes& value)
{
    if (value.size() > MaxLength)
        TooLarge();
    BerTlvObject tlv;
    tlv.AddTLV(TagText(tag), value);
    return tlv.data;
}

} // namespace Dov::Ziruvorozo::Terminal
