/*
 * Builds BER-TLV data by appending tags and values to `data`, and reads it back by walking a tag
 * path through nested TLVs. Two parallel stacks track open constructed TLVs: openPositions holds
 * the index of each one-byte length placeholder, and openLengths counts content bytes. Every
 * append adds its size to the open entries, and closeTLV pops the innermost, writes its length and
 * widens the placeholder when needed. Each AddTL needs a matching closeTLV. The reader returns the
 * offset of the found TLV's length field, and BerTlvGetVector slices the value from there.
 */
#include "Terminal/Apdu/BerTlvObject.h"
#include "Terminal/Foundation/TerminalException.h"

#include <algorithm>
#include <limits>

namespace Dov::Ziruvorozo::Terminal {

namespace {

// The total encoding is capped at 65535 bytes because placeholder positions are kept as uint16 and
// lengths are written in at most the 82 hh ll form.
constexpr std::size_t MaxEncoded = std::numeric_limits<std::uint16_t>::max();

[[noreturn]] void ThrowLengthNotRecognized()
{
    throw TerminalException(ErrorCode::InvalidArgument, "Length tag not recognized.");
}

[[noreturn]] void ThrowTruncated(const char* what)
{
    throw TerminalException(ErrorCode::InvalidArgument, "BER-TLV data truncated.", what);
}

// Tag length by the BER rule, or 0 when the tag runs past `available` bytes.
std::size_t TagLength(const unsigned char* tag, std::size_t available)
{
    if (available == 0)
        return 0;
    // When the low five bits are not all set, the tag is one byte. Otherwise the following bytes
    // continue while bit 8 is set; for example, 9F 38 is two bytes.
    if ((tag[0] & 0x1F) != 0x1F)
        return 1;
    for (std::size_t i = 1; i < available; ++i) {
        if ((tag[i] & 0x80) == 0)
            return i + 1;
    }
    // Every byte after the first had bit 8 set, so the tag does not end within `available`.
    return 0;
}

// Tag length for tags handed to the builder by pointer: the caller owns the bytes.
std::size_t TagLengthUnbounded(const unsigned char* tag)
{
    if ((tag[0] & 0x1F) != 0x1F)
        return 1;
    std::size_t i = 1;
    // There is no bound here: the caller must supply a complete tag, and the scan stops only at a
    // byte with bit 8 clear.
    while (tag[i] & 0x80)
        ++i;
    return i + 1;
}

// Size of a length field by its first byte (1 below 0x80, else low nibble + 1).
std::size_t LengthFieldSize(unsigned char first)
{
    // Only the 81 and 82 forms reach this function through ReadLength, giving field sizes of 2 and
    // 3.
    return first < 0x80 ? 1 : static_cast<std::size_t>(first & 0x0F) + 1;
}

// Reads a length field within [field, field + available); a form other than
// short, 81 xx and 82 xx xx raises -4; a field cut short returns false.
bool ReadLength(const unsigned char* field, std::size_t available, std::size_t& length, std::size_t& fieldSize)
{
    if (available == 0)
        return false;
    const unsigned char first = field[0];
    if (first < 0x80) {
        length = first;
        fieldSize = 1;
        return true;
    }
    // The indefinite form 80 and the long forms 83 and up are refused.
    if (first != 0x81 && first != 0x82)
        ThrowLengthNotRecognized();
    fieldSize = LengthFieldSize(first);
    if (available < fieldSize)
        return false;
    // For example, 82 01 2C reads as length 300 with a three-byte field.
    length = first == 0x81 ? field[1] : (static_cast<std::size_t>(field[1]) << 8 | field[2]);
    return true;
}

void AddToOpenLengths(std::vector<std::uint64_t>& lengths, std::size_t count, std::size_t skipLast)
{
    // The last `skipLast` entries are left out. AddTL passes 1 so that a TLV just opened does not
    // count its own tag and placeholder.
    for (std::size_t i = 0; i + skipLast < lengths.size(); ++i)
        lengths[i] += count;
}

} // namespace

void BerTlvObject::AddTL(const unsigned char* tag)
{
    const std::size_t tagLength = TagLengthUnbounded(tag);
    if (data.size() + tagLength > MaxEncoded)
        throw TerminalException(ErrorCode::InvalidArgument, "Tag value to large.");
    data.insert(data.end(), tag, tag + tagLength);
    // The recorded position is the placeholder's index. One zero byte assumes the short form until
    // closeTLV widens it.
    openPositions.push_back(static_cast<std::uint16_t>(data.size()));
    data.push_back(0x00);
    openLengths.push_back(0);
    AddToOpenLengths(openLengths, tagLength + 1, 1);
}

void BerTlvObject::AddTL(const std::string& tag)
{
    const bytes encoded = ToByteVector(tag, Encoding::Hex);
    // The text must decode to exactly one complete tag, which also keeps the unbounded tag scan
    // inside `encoded`. For example, "9F38" passes, while "9F" and "9F3801" are refused.
    if (encoded.empty() || TagLength(encoded.data(), encoded.size()) != encoded.size())
        throw TerminalException(ErrorCode::InvalidArgument, "Input value not supported.", "Tag text is not one tag.");
    AddTL(encoded.data());
}

void BerTlvObject::AddTLV(const unsigned char* tag, const unsigned char* value, unsigned short length)
{
    const std::size_t tagLength = TagLengthUnbounded(tag);
    const bytes lengthField = GetLengthAsBerTlv(length);
    // The whole TLV is checked against the cap before anything is written, so a refusal leaves
    // `data` unchanged.
    const std::size_t added = tagLength + lengthField.size() + length;
    if (data.size() + added > MaxEncoded)
        throw TerminalException(ErrorCode::InvalidArgument, "Tag value to large.");
    data.insert(data.end(), tag, tag + tagLength);
    data.insert(data.end(), lengthField.begin(), lengthField.end());
    // With length 0, only the tag and a 00 length are written, and `value` is not read.
    if (length != 0)
        data.insert(data.end(), value, value + length);
    // A primitive TLV opens nothing, so every open container grows by the whole TLV.
    AddToOpenLengths(openLengths, added, 0);
}

void BerTlvObject::AddTLV(const unsigned char* tag, const bytes& value)
{
    // This check comes before the cast to unsigned short, which would turn 65536 into 0.
    if (value.size() > MaxEncoded)
        throw TerminalException(ErrorCode::InvalidArgument, "Tag value to large.");
    AddTLV(tag, value.data(), static_cast<unsigned short>(value.size()));
}

void BerTlvObject::AddTLV(const std::string& tag, unsigned char value)
{
    AddTLV(tag, bytes{value});
}

void BerTlvObject::AddTLV(const std::string& tag, const bytes& value)
{
    const bytes encoded = ToByteVector(tag, Encoding::Hex);
    if (encoded.empty() || TagLength(encoded.data(), encoded.size()) != encoded.size())
        throw TerminalException(ErrorCode::InvalidArgument, "Input value not supported.", "Tag text is not one tag.");
    AddTLV(encoded.data(), value);
}

void BerTlvObject::closeTLV()
{
    if (openPositions.empty() || openLengths.empty())
        throw TerminalException(ErrorCode::InvalidOperation, "No open TLV to close.");
    const std::size_t position = openPositions.back();
    const std::uint64_t length = openLengths.back();
    // The "+ 2" covers widening the placeholder to the 82 form, which inserts two bytes.
    if (length > MaxEncoded || data.size() + 2 > MaxEncoded)
        throw TerminalException(ErrorCode::InvalidArgument, "Tag value to large.");
    openPositions.pop_back();
    openLengths.pop_back();

    auto at = data.begin() + static_cast<std::ptrdiff_t>(position);
    // Lengths up to 127 fit in the placeholder. For 128 to 255 the placeholder becomes 81 followed
    // by one inserted byte, so 200 becomes 81 C8. Larger lengths become 82 hh ll with two inserted
    // bytes.
    if (length <= 0x7F) {
        *at = static_cast<std::uint8_t>(length);
    } else if (length <= 0xFF) {
        *at = 0x81;
        data.insert(at + 1, static_cast<std::uint8_t>(length));
        // The inserted length bytes lie inside every still-open parent, so each parent's count
        // grows by the same amount.
        AddToOpenLengths(openLengths, 1, 0);
    } else {
        *at = 0x82;
        const std::uint8_t field[] = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
        data.insert(at + 1, field, field + 2);
        AddToOpenLengths(openLengths, 2, 0);
    }
}

bytes BerTlvObject::BerTlvGetVector(const std::string& path) const
{
    const bytes encoded = stringPathToByteVector(path);
    return BerTlvGetVector(encoded.data(), encoded.size());
}

bytes BerTlvObject::BerTlvGetVector(const unsigned char* path, std::size_t pathLength) const
{
    const int found = _BerTlvGet(path, pathLength, data.data(), data.size());
    if (found < 0)
        return {};
    const std::size_t position = static_cast<std::size_t>(found);
    std::size_t length = 0;
    std::size_t fieldSize = 0;
    // The length is read again here with bounds; _BerTlvGet has already checked it, so these
    // errors only guard the slice.
    if (!ReadLength(data.data() + position, data.size() - position, length, fieldSize))
        ThrowTruncated("Length field runs past the data.");
    if (length > data.size() - position - fieldSize)
        ThrowTruncated("Value runs past the data.");
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(position + fieldSize);
    return bytes(begin, begin + static_cast<std::ptrdiff_t>(length));
}

bytes BerTlvObject::stringPathToByteVector(const std::string& path)
{
    bytes encoded;
    std::size_t i = 0;
    while (i < path.size()) {
        // Each '/' becomes 0x2F, and every other pair of characters becomes one byte, so "62/A1"
        // gives 62 2F A1. An odd character left at the end raises -4.
        if (path[i] == '/') {
            encoded.push_back(0x2F);
            ++i;
            continue;
        }
        if (i + 1 >= path.size())
            throw TerminalException(ErrorCode::InvalidArgument, "Input value not supported.");
        const std::uint8_t high = ToByte(path[i]);
        const std::uint8_t low = ToByte(path[i + 1]);
        encoded.push_back(static_cast<std::uint8_t>(high << 4 | low));
        i += 2;
    }
    return encoded;
}

int BerTlvObject::_BerTlvGet(const unsigned char* path, std::size_t pathLength,
                             const unsigned char* searched, std::size_t searchedLength)
{
    if (searched == nullptr || searchedLength == 0)
        return -1;
    // The result is an int offset, so data longer than INT_MAX is reported as not found.
    if (searchedLength > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return -1;

    std::size_t pathPos = 0;
    std::size_t pos = 0;
    std::size_t end = searchedLength;   // where the scan of this level stops
    std::size_t limit = searchedLength; // where this level's bytes really end

    while (pos < end) {
        // A path that is empty, or that ends in '/' after a descent (such as "62/"), is malformed.
        if (pathPos >= pathLength)
            return -2;
        const std::size_t pathTag = TagLength(path + pathPos, pathLength - pathPos);
        if (pathTag == 0)
            return -2;
        const std::size_t dataTag = TagLength(searched + pos, limit - pos);
        if (dataTag == 0)
            return -1;

        // The comparison runs only when the path tag fits in this level's remaining bytes.
        const bool match = pathTag <= limit - pos &&
            std::equal(path + pathPos, path + pathPos + pathTag, searched + pos);

        // Under the BER rule no tag is the prefix of another, so on a match the data tag has the
        // path tag's length.
        const std::size_t lengthAt = pos + (match ? pathTag : dataTag);
        std::size_t length = 0;
        std::size_t fieldSize = 0;
        const bool lengthRead = lengthAt < limit && ReadLength(searched + lengthAt, limit - lengthAt, length, fieldSize);

        if (!match) {
            if (!lengthRead || length > limit - lengthAt - fieldSize)
                return -1; // a sibling that runs past its container: nothing more to find here
            // A non-matching sibling is skipped whole, and the scan moves to the next TLV at this
            // level.
            pos = lengthAt + fieldSize + length;
            continue;
        }

        const bool last = pathPos + pathTag == pathLength;
        // After a tag that is not the last, the next path byte must be '/'.
        if (!last && path[pathPos + pathTag] != 0x2F)
            return -2;
        if (!lengthRead)
            ThrowTruncated("Length field runs past its container.");
        if (length > limit - lengthAt - fieldSize)
            ThrowTruncated("Value runs past its container.");
        if (last)
            return static_cast<int>(lengthAt);

        // Descending makes the child's value the new level. The scan stops one byte before the
        // limit because a TLV needs at least a tag and a length byte, and an empty value ends the
        // scan at once. For example, with 62 03 82 01 38 and path 62/82, pos becomes 2, limit 5
        // and end 4, and the match on 82 returns 3.
        pos = lengthAt + fieldSize;
        limit = pos + length;
        end = length == 0 ? pos : limit - 1;
        pathPos += pathTag + 1;
    }
    return -1;
}

std::uint16_t BerTlvObject::GetLengthFromBerTlv(const unsigned char* field)
{
    const unsigned char first = field[0];
    if (first < 0x80)
        return first;
    if (first == 0x81)
        return field[1];
    if (first == 0x82)
        return static_cast<std::uint16_t>(field[1] << 8 | field[2]);
    // Any other first byte raises -4. ThrowLengthNotRecognized never returns, so no value follows
    // it.
    ThrowLengthNotRecognized();
}

std::uint16_t BerTlvObject::GetLengthFromBerTlv(const bytes& field)
{
    std::size_t length = 0;
    std::size_t fieldSize = 0;
    if (!ReadLength(field.data(), field.size(), length, fieldSize))
        ThrowTruncated("Length field is cut short.");
    // ReadLength accepts at most the 82 xx xx form, so the value always fits in 16 bits.
    return static_cast<std::uint16_t>(length);
}

bytes BerTlvObject::GetLengthAsBerTlv(unsigned short length)
{
    // The shortest form is used: 5 becomes 05, 200 becomes 81 C8 and 300 becomes 82 01 2C.
    if (length <= 0x7F)
        return {static_cast<std::uint8_t>(length)};
    if (length <= 0xFF)
        return {0x81, static_cast<std::uint8_t>(length)};
    return {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

} // namespace Dov::Ziruvorozo::Terminal
