/*
 * Walks BER-TLV bytes element by element without building a tree. ReadElement measures one
 * element's tag, length and value position inside given bounds, and each search steps from one
 * element's end to the next sibling. Find scans the top level of the stored content and stops at a
 * fill tail; FindChild scans a constructed value and checks every child. ReadTexts combines the
 * two to pull numbered texts out of one record. Every position is checked against the bytes
 * present, so malformed input raises -4 instead of reading past the end.
 */
#include "Terminal/Card/RecordReader.h"

#include "Terminal/Foundation/TerminalException.h"

#include <algorithm>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// Offsets into the parsed buffer, not copies; valueBegin + valueLength is where the next sibling
// starts.
struct Element {
    std::size_t tagBegin;
    std::size_t tagLength;
    std::size_t valueBegin;
    std::size_t valueLength;
};

// Reads one element at pos; it must end at or before end.
Element ReadElement(const bytes& data, std::size_t pos, std::size_t end)
{
    Element element{pos, 1, 0, 0};
    // Low five bits all set mean the tag continues: following bytes with bit 8 set extend it and
    // the first without ends it. For 5F 20, p stops at 20 and tagLength is 2.
    if ((data[pos] & 0x1F) == 0x1F) {
        std::size_t p = pos + 1;
        while (p < end && (data[p] & 0x80) != 0)
            ++p;
        // A tag whose last byte would lie at or past end is truncated.
        if (p >= end)
            throw TerminalException(ErrorCode::InvalidArgument, "Record tag truncated.");
        element.tagLength = p - pos + 1;
    }
    std::size_t p = pos + element.tagLength;
    if (p >= end)
        throw TerminalException(ErrorCode::InvalidArgument, "Record length missing.");
    const std::uint8_t first = data[p];
    std::size_t fieldLength = 1;
    std::size_t length = first;
    // Examples: 05 gives length 5 in one byte, 81 05 gives 5 in two, 82 01 00 gives 256 in three;
    // 80 and 83 upward raise.
    if (first == 0x81)
        fieldLength = 2;
    else if (first == 0x82)
        fieldLength = 3;
    else if (first >= 0x80)
        throw TerminalException(ErrorCode::InvalidArgument, "Length tag not recognized.");
    // p < end holds here, so the subtraction cannot wrap.
    if (end - p < fieldLength)
        throw TerminalException(ErrorCode::InvalidArgument, "Record length truncated.");
    if (first == 0x81)
        length = data[p + 1];
    else if (first == 0x82)
        length = static_cast<std::size_t>(data[p + 1]) << 8 | data[p + 2];
    element.valueBegin = p + fieldLength;
    element.valueLength = length;
    // Comparing against the room left, rather than adding length to valueBegin, keeps the check
    // free of overflow.
    if (end - element.valueBegin < length)
        throw TerminalException(ErrorCode::InvalidArgument, "Record value runs past its container.");
    return element;
}

bool IsFill(const bytes& data, std::size_t pos)
{
    const auto rest = data.begin() + static_cast<std::ptrdiff_t>(pos);
    // Each pattern is tested over the whole tail, so a mixed run of 00 and FF bytes is not fill
    // and is parsed as elements.
    return std::all_of(rest, data.end(), [](std::uint8_t b) { return b == 0x00; })
        || std::all_of(rest, data.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bytes ValueOf(const bytes& data, const Element& element)
{
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(element.valueBegin);
    return bytes(begin, begin + static_cast<std::ptrdiff_t>(element.valueLength));
}

} // namespace

RecordReader::RecordReader(const bytes& content) : content(content)
{
    // The limit is the largest length the three-byte form 82 xx xx can express.
    if (content.size() > 0xFFFF)
        throw TerminalException(ErrorCode::InvalidArgument, "Record data too long.");
}

std::optional<bytes> RecordReader::Find(std::uint8_t tag) const
{
    std::size_t pos = 0;
    // Fill is checked before each element, so a tail of 00 bytes ends the search instead of being
    // read as empty elements with tag 00.
    while (pos < content.size() && !IsFill(content, pos)) {
        const Element element = ReadElement(content, pos, content.size());
        // Requiring tagLength 1 keeps a two-byte tag such as 5F 20 from matching 5F.
        if (element.tagLength == 1 && content[pos] == tag)
            return ValueOf(content, element);
        pos = element.valueBegin + element.valueLength;
    }
    return std::nullopt;
}

std::optional<bytes> RecordReader::FindChild(const bytes& constructed, std::uint8_t tag)
{
    std::optional<bytes> found;
    std::size_t pos = 0;
    while (pos < constructed.size()) {
        const Element element = ReadElement(constructed, pos, constructed.size());
        // The walk continues after a match, so a malformed later child still raises; only the
        // first match is kept.
        if (!found && element.tagLength == 1 && constructed[pos] == tag)
            found = ValueOf(constructed, element);
        pos = element.valueBegin + element.valueLength;
    }
    return found;
}

std::vector<std::string> RecordReader::ReadTexts(const bytes& content, std::uint8_t tag, std::size_t count)
{
    const auto record = RecordReader(content).Find(tag);
    // A missing record is treated as an empty value, which has no children, so every text comes
    // back empty.
    const bytes value = record ? *record : bytes();
    std::vector<std::string> texts(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Child tags start at 01: with count 3, children 01, 02 and 03 are read and any others
        // ignored.
        const auto child = FindChild(value, static_cast<std::uint8_t>(i + 1));
        if (child)
            texts[i].assign(child->begin(), child->end());
    }
    return texts;
}

} // namespace Dov::Ziruvorozo::Terminal
