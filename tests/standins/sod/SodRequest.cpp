/*
 * Parses the signing service's request and decides whether it is well-formed. ReadSodRequest first
 * compares the length field with the body's size, then JudgeFields splits the body on "&", checks
 * each field name by its position and decodes the sixteen data-group values with DecodeBase64 into
 * the request. The first problem found becomes the request's problem text, and an empty text means
 * the request is accepted.
 */
#include "tests/standins/sod/SodRequest.h"

#include <cstdint>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Standins {

namespace {

// Maps one character of the standard alphabet to its six-bit value; "=", "-", "_", "%" and every
// other character give -1, which the decoder treats as a refusal.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Keeps empty parts: "a&&b" gives three parts, a trailing separator gives an empty last part, and
// an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string JudgeFields(const std::string& body, std::array<Bytes, 16>& dataGroups)
{
    // Twenty names in the order the form must have them; the names are matched by position, so a
    // swapped pair is refused.
    std::vector<std::string> expectedNames{"workerName"};
    for (int n = 1; n <= 16; ++n)
        expectedNames.push_back("dataGroup" + std::to_string(n));
    expectedNames.insert(expectedNames.end(), {"encoding", "ldsVersion", "submit"});

    const std::vector<std::string> fields = Split(body, '&');
    if (fields.size() != expectedNames.size())
        return "expected " + std::to_string(expectedNames.size()) + " fields, got " + std::to_string(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t equals = fields[i].find('=');
        if (equals == std::string::npos || fields[i].substr(0, equals) != expectedNames[i])
            return "field " + std::to_string(i + 1) + " is \"" + fields[i] + "\", expected " + expectedNames[i];
        const std::string value = fields[i].substr(equals + 1);
        // Only indices 1 to 16 carry data groups. Every group is decoded, even the ones that must
        // be empty, and the decoded bytes overwrite the slot in dataGroups.
        if (i >= 1 && i <= 16) {
            if (!DecodeBase64(value, dataGroups[i - 1]))
                return expectedNames[i] + " is not standard Base64";
            // Index 8 onward is dataGroup8 to dataGroup16. "AA==" is valid Base64, so it is
            // refused by this rule and not by the decoder.
            if (i >= 8 && !value.empty())
                return expectedNames[i] + " must be empty";
        }
    }
    // The names are already checked, so these checks refuse only wrong values.
    if (fields[0] != "workerName=MRTDSODSigner")
        return "unknown worker: " + fields[0];
    if (fields[17] != "encoding=base64" || fields[18] != "ldsVersion=0107" || fields[19] != "submit=Submit")
        return "unexpected form trailer";
    return std::string();
}

} // namespace

// Works in blocks of four characters, each giving three bytes minus one per "=". Example: "+/8="
// has padding 1, so block = 62<<18 | 63<<12 | 60<<6 | 0, and the bytes pushed are FB and FF. An
// empty text succeeds with no bytes.
bool DecodeBase64(const std::string& text, Bytes& out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is counted only in the last block. "==" must fill both final places, so "ab=c"
        // counts no padding and its "=" then fails as a character, and "=" in an earlier block
        // fails the same way.
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        std::uint32_t block = 0;
        for (int k = 0; k < 4; ++k) {
            const int value = k >= 4 - padding ? 0 : Base64Value(text[i + static_cast<std::size_t>(k)]);
            if (value < 0)
                return false;
            block = block << 6 | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<std::uint8_t>(block >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(block >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(block));
    }
    return true;
}

SodRequest ReadSodRequest(const Bytes& lengthField, const std::string& body)
{
    SodRequest request;
    request.raw = lengthField;
    request.raw.insert(request.raw.end(), body.begin(), body.end());
    request.body = body;
    // EncodeLength gives the shortest form, so a valid length in a longer form is refused too.
    // When the length is refused, JudgeFields does not run and dataGroups stays empty.
    if (lengthField != Vcard::EncodeLength(body.size()))
        request.problem = "length field is not the body's length in shortest form";
    else
        request.problem = JudgeFields(body, request.dataGroups);
    return request;
}

} // namespace Dov::Ziruvorozo::Terminal::Standins
