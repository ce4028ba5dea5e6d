#pragma once

#include "Terminal/Foundation/Conversions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal {

// Builds and reads BER-TLV data (FCP templates, security data objects, file
// records, secure-messaging objects). The builder appends to `data`; each
// constructed TLV gets its definite length when it is closed. The reader finds
// values by a path of hexadecimal tags such as "62/A1/8C".
//
// The reader never looks outside `data`: a TLV it passes over that runs past
// its container ends the search (not found); the TLV it is asked for, or one
// it descends into, that runs past its container raises -4.
class BerTlvObject {
public:
    bytes data;
    // Per open constructed TLV, innermost last: position of its length placeholder.
    std::vector<std::uint16_t> openPositions;
    // Per open constructed TLV: content bytes received so far.
    std::vector<std::uint64_t> openLengths;

    // Builder.
    void AddTL(const unsigned char* tag);
    void AddTL(const std::string& tag);
    void AddTLV(const unsigned char* tag, const unsigned char* value, unsigned short length);
    void AddTLV(const unsigned char* tag, const bytes& value);
    void AddTLV(const std::string& tag, unsigned char value);
    void AddTLV(const std::string& tag, const bytes& value);
    void closeTLV();

    // Reader: the value at the path, or empty when not found, the path is
    // malformed or the value is empty.
    bytes BerTlvGetVector(const std::string& path) const;
    bytes BerTlvGetVector(const unsigned char* path, std::size_t pathLength) const;
    static bytes stringPathToByteVector(const std::string& path);
    // Position in `searched` of the length field of the TLV found; -1 not found,
    // -2 malformed path.
    static int _BerTlvGet(const unsigned char* path, std::size_t pathLength,
                          const unsigned char* searched, std::size_t searchedLength);

    // Length field at the pointer (the caller guarantees the bytes are there).
    static std::uint16_t GetLengthFromBerTlv(const unsigned char* field);
    // Length field at the start of the vector; a field cut short raises -4.
    static std::uint16_t GetLengthFromBerTlv(const bytes& field);
    static bytes GetLengthAsBerTlv(unsigned short length);
};

} // namespace Dov::Ziruvorozo::Terminal
