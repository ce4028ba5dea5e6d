#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// Strict reader of the BER-TLV records kept in card files. Content comes from
// the card, so every tag and length is checked against the bytes really there:
// a length form other than xx, 81 xx and 82 xx xx, or an element that runs
// past its container, raises -4. A run of 00 or FF bytes after the elements
// is the file's unused tail and ends the search.
class RecordReader {
public:
    // Content longer than 65535 bytes raises -4.
    explicit RecordReader(const bytes& content);

    // The value of the first top-level element with this one-byte tag.
    std::optional<bytes> Find(std::uint8_t tag) const;

    // The value of the first child with this one-byte tag inside a constructed
    // value; every child must be well formed.
    static std::optional<bytes> FindChild(const bytes& constructed, std::uint8_t tag);

    // The `count` texts of a text record: element `tag` whose children 01,
    // 02, ... hold one text each, one character per byte. A missing record or
    // child gives empty text; malformed content raises before anything is
    // returned, so a record's setters see all of it or none.
    static std::vector<std::string> ReadTexts(const bytes& content, std::uint8_t tag, std::size_t count);

private:
    bytes content;
};

} // namespace Dov::Ziruvorozo::Terminal
