#pragma once

#include "tests/vcard/CardTlv.h"

#include <array>
#include <string>

namespace Dov::Ziruvorozo::Terminal::Standins {

using Vcard::Bytes;

// One request as the signing service received it, and what it made of it.
struct SodRequest {
    Bytes raw;                          // the whole stream: length field and body
    std::string body;                   // the form text
    std::array<Bytes, 16> dataGroups{}; // decoded data groups 1 to 16 (index 0 is group 1)
    std::string problem;                // why the service refuses it; empty when well-formed

    bool WellFormed() const { return problem.empty(); }
};

// Judges a request on its own terms, kept apart from the library's code so it
// cannot share its faults: the length field in its shortest form and equal to
// the body's size, then exactly the fields "workerName=MRTDSODSigner",
// "dataGroup1" to "dataGroup16" with strict, padded standard Base64 (groups 8
// to 16 empty), "encoding=base64", "ldsVersion=0107", "submit=Submit", joined by "&".
SodRequest ReadSodRequest(const Bytes& lengthField, const std::string& body);

// Strict standard Base64 with "=" padding; false on any other character,
// a length not a multiple of four, or misplaced padding.
bool DecodeBase64(const std::string& text, Bytes& out);

} // namespace Dov::Ziruvorozo::Terminal::Standins
