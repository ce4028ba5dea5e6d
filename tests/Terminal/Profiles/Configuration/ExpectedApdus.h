/*
 * Builds the expected command stream of a configuration as hexadecimal patterns, independently of
 * the library's encoders, and matches it against the sent commands. A Piece carries a pattern with
 * its byte length, so Tlv and Apdu derive lengths correctly even when the pattern holds "<n>"
 * placeholders whose text is shorter than the bytes they stand for. Script collects commands in
 * order: each create or update step selects from the MF down, then sends CREATE FILE, UPDATE
 * BINARY or PUT DATA. Matches checks one command against one pattern and FirstMismatch walks two
 * lists, reporting the first disagreement.
 */
#pragma once

// The commands a configuration must send, written from the card's command
// set on their own (not through the library's encoders), as hexadecimal wire
// text in which "<n>" stands for n bytes of ASCII letters and digits (a PIN
// value drawn at random).

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <cctype>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Testing::Expected {

// A piece of command data: its pattern and the number of bytes it stands for.
struct Piece {
    // Uppercase hexadecimal, possibly with "<n>" placeholders.
    std::string pattern;
    // Counted in bytes and kept apart from the pattern, since "<8>" is three characters standing
    // for eight bytes.
    std::size_t length = 0;
};

// Writes the low 4*digits bits of value as uppercase hex, padded with zeros on the left; higher
// bits are dropped, e.g. HexOf(0x1234, 2) gives "34".
inline std::string HexOf(std::size_t value, int digits)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[static_cast<std::size_t>(i)] = hex[value & 0xF];
    return out;
}

// Spaces are removed and letters uppercased so patterns compare with the uppercase sent text; the
// length is half the digit count, so an odd trailing digit is not counted.
inline Piece Lit(const std::string& hex)
{
    std::string upper;
    for (char c : hex)
        if (c != ' ')
            upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return {upper, upper.size() / 2};
}

// Each character becomes its byte in two hex digits, e.g. "AB" gives "4142" with length 2.
inline Piece Text(const std::string& text)
{
    std::string hex;
    for (unsigned char c : text)
        hex += HexOf(c, 2);
    return {hex, text.size()};
}

// `count` ASCII digits or letters.
inline Piece Alnum(std::size_t count)
{
    // Matches accepts any count bytes here, provided each is an ASCII letter or digit.
    return {"<" + std::to_string(count) + ">", count};
}

// An empty list gives an empty pattern of length 0.
inline Piece Cat(std::initializer_list<Piece> pieces)
{
    Piece out;
    for (const auto& piece : pieces) {
        out.pattern += piece.pattern;
        out.length += piece.length;
    }
    return out;
}

// Under 128 one byte, up to 255 an 81 prefix, otherwise 82 and two bytes: 100 gives "64", 200
// gives "81C8", 300 gives "82012C"; above 0xFFFF HexOf truncates.
inline std::string BerLength(std::size_t length)
{
    if (length < 0x80)
        return HexOf(length, 2);
    if (length <= 0xFF)
        return "81" + HexOf(length, 2);
    return "82" + HexOf(length, 4);
}

// The length comes from inner.length, not the pattern's size, so placeholders count as their
// bytes; e.g. Tlv("83", {Lit("CD10")}) gives "8302CD10" with length 4.
inline Piece Tlv(const std::string& tag, std::initializer_list<Piece> value)
{
    const Piece inner = Cat(value);
    const std::string head = tag + BerLength(inner.length);
    return {head + inner.pattern, head.size() / 2 + inner.length};
}

// CLA INS P1 P2, Lc (three bytes beyond 255), data, Le 00.
inline std::string Apdu(const std::string& header, const Piece& data)
{
    // With no data neither Lc nor data is sent, only the header and Le.
    if (data.length == 0)
        return header + "00";
    // Extended Lc over 255 bytes: 300 gives "00012C"; otherwise one byte, 200 gives "C8".
    const std::string lc = data.length > 0xFF ? "00" + HexOf(data.length, 4) : HexOf(data.length, 2);
    return header + lc + data.pattern + "00";
}

// The list of commands of one run.
class Script {
public:
    // In the order the configuration must send them, one hex string each.
    std::vector<std::string> commands;

    void SelectMf() { commands.push_back(Apdu("00A4000C", Lit("3F00"))); }
    void SelectPath(const std::string& path) { commands.push_back(Apdu("00A40904", Lit(path))); }

    // Selects the file from the MF, then sends 00E4000000, which carries no data and acts on the
    // file just selected.
    void Delete(const std::string& path)
    {
        SelectMf();
        SelectPath(path);
        commands.push_back("00E4000000");
    }

    // An elementary file: FCP 62 { 80 size, 88 SFI, 82 01, 83 identifier, A1 { 8C rules } }.
    void CreateEf(const std::string& path, std::size_t size, const std::string& rules, const std::string& sfi = "")
    {
        // Only the parent is selected; the file itself is then created inside it.
        SelectParent(path);
        // The identifier is the path's last four hex digits; with no sfi Tlv("88", {Lit("")})
        // yields "8800", so the 88 object is still present with length 0.
        const Piece fcp = Tlv("62", {Tlv("80", {Lit(HexOf(size, 4))}), Tlv("88", {Lit(sfi)}), Lit("820101"),
                                     Tlv("83", {Lit(path.substr(path.size() - 4))}), Tlv("A1", {Tlv("8C", {Lit(rules)})})});
        commands.push_back(Apdu("00E00000", fcp));
    }

    void CreateDf(const std::string& path)
    {
        // The 83 value is the path exactly as passed.
        SelectParent(path);
        const Piece fcp = Tlv("62", {Lit("820138"), Tlv("83", {Lit(path)}), Tlv("A1", {Tlv("8C", {Lit("7AFFFFFFFFAD")})})});
        commands.push_back(Apdu("00E00000", fcp));
    }

    // UPDATE BINARY of the selected file in pieces of 255 bytes; content as
    // literal hexadecimal.
    void Write(const std::string& contentHex)
    {
        // Normalised first so offsets count bytes of clean hex.
        const std::string content = Lit(contentHex).pattern;
        // Offsets step by 255 bytes and go into P1 P2: 600 bytes give offsets 0000, 00FF and 01FE
        // with 255, 255 and 90 bytes; empty content sends no command.
        for (std::size_t offset = 0; offset < content.size() / 2; offset += 0xFF) {
            const std::string chunk = content.substr(offset * 2, 0xFF * 2);
            commands.push_back(Apdu("00D6" + HexOf(offset, 4), Lit(chunk)));
        }
    }

    // For a file that already exists: select it from the MF, then write.
    void Update(const std::string& path, const std::string& contentHex)
    {
        SelectMf();
        SelectPath(path);
        Write(contentHex);
    }

    // CREATE FILE leaves the new file selected: its content follows at once.
    void CreateAndUpdate(const std::string& path, const std::string& rules, const std::string& contentHex,
                         const std::string& sfi = "")
    {
        // The file is sized to the content's byte count, so the content fills it exactly.
        CreateEf(path, contentHex.size() / 2, rules, sfi);
        Write(contentHex);
    }

    // Every object below goes through PUT DATA with this one header.
    void PutData(const Piece& data) { commands.push_back(Apdu("00DB3FFF", data)); }

    // The tries byte goes under both 9A and 9B; creation holds three bytes as six hex digits,
    // split under 01, 02 and 03.
    void CreatePin(const std::string& name, const std::string& rules, int tries, const std::string& creation)
    {
        const std::string t = HexOf(static_cast<std::size_t>(tries), 2);
        PutData(Tlv("70", {Tlv("BF81" + name,
                               {Tlv("A0", {Tlv("9A", {Lit(t)}), Tlv("9B", {Lit(t)}), Lit("9C02FF00"), Lit("9D02FF00"),
                                           Tlv("A1", {Tlv("8C", {Lit(rules)})}),
                                           Tlv("A5", {Tlv("01", {Lit(creation.substr(0, 2))}),
                                                      Tlv("02", {Lit(creation.substr(2, 2))}),
                                                      Tlv("03", {Lit(creation.substr(4, 2))})})})})}));
    }

    void UpdatePin(const std::string& name, int maxLength, int minLength, const Piece& value)
    {
        // value may be an Alnum piece for a random PIN; Tlv still counts its bytes for every
        // enclosing length.
        PutData(Tlv("70", {Tlv("BF81" + name, {Tlv("7F41", {Tlv("80", {Lit(HexOf(static_cast<std::size_t>(maxLength), 2))}),
                                                            Tlv("81", {Lit(HexOf(static_cast<std::size_t>(minLength), 2))}),
                                                            Tlv("82", {value})})})}));
    }

    void CreatePrivateKey(const std::string& name, const std::string& rules, std::size_t length, int kind)
    {
        // kind is one byte under 9E and length two bytes under 80.
        PutData(Tlv("70", {Tlv("BF90" + name, {Tlv("A0", {Tlv("9E", {Lit(HexOf(static_cast<std::size_t>(kind), 2))}),
                                                          Tlv("A1", {Tlv("8C", {Lit(rules)})}),
                                                          Tlv("80", {Lit(HexOf(length, 4))})})})}));
    }

    // p, q, q^-1 mod p, d mod (p-1), d mod (q-1) under 92, 93, 94, 95, 96.
    void UpdatePrivateKey(const std::string& name, const std::string& p, const std::string& q,
                          const std::string& qInv, const std::string& dp, const std::string& dq)
    {
        PutData(Tlv("70", {Tlv("BF90" + name, {Tlv("7F48", {Tlv("92", {Lit(p)}), Tlv("93", {Lit(q)}),
                                                            Tlv("94", {Lit(qInv)}), Tlv("95", {Lit(dp)}),
                                                            Tlv("96", {Lit(dq)})})})}));
    }

    void CreatePublicKey(const std::string& name, const std::string& rules, std::size_t length)
    {
        // length is two bytes under 80, ahead of the rules, unlike the private key.
        PutData(Tlv("70", {Tlv("BFA0" + name, {Tlv("A0", {Tlv("80", {Lit(HexOf(length, 4))}),
                                                          Tlv("A1", {Tlv("8C", {Lit(rules)})})})})}));
    }

    void UpdatePublicKey(const std::string& name, const std::string& modulus, const std::string& exponent)
    {
        PutData(Tlv("70", {Tlv("BFA0" + name, {Tlv("7F49", {Tlv("81", {Lit(modulus)}), Tlv("82", {Lit(exponent)})})})}));
    }

    void CreateSecretKey(const std::string& name, const std::string& rules)
    {
        // Only the name and rules vary; the other fields are fixed.
        PutData(Tlv("70", {Tlv("BF8A" + name, {Tlv("A0", {Lit("9A0100"), Lit("9B0100"),
                                                          Tlv("A1", {Tlv("8C", {Lit(rules)})}), Lit("80020010")})})}));
    }

    void UpdateSecretKey(const std::string& name, const std::string& mac, const std::string& enc)
    {
        // mac goes under 90, enc under 91.
        PutData(Tlv("70", {Tlv("BF8A" + name, {Tlv("A2", {Tlv("90", {Lit(mac)}), Tlv("91", {Lit(enc)})})})}));
    }

    void CreateEnvironment(const std::string& name, const std::string& creation)
    {
        // creation is placed whole under 01; the rules are fixed here rather than passed in.
        PutData(Tlv("70", {Tlv("BFFB" + name, {Tlv("A0", {Tlv("A1", {Tlv("8C", {Lit("83FF2783FF2D")})}),
                                                          Tlv("A5", {Tlv("01", {Lit(creation)})})})})}));
    }

    void UpdateEnvironment(const std::string& name, const std::string& templateHex)
    {
        PutData(Tlv("70", {Tlv("BFFB" + name, {Tlv("7B", {Lit(templateHex)})})}));
    }

    // The status is sent as one byte of data.
    void SetStatus(int status) { commands.push_back(Apdu("80800000", Lit(HexOf(static_cast<std::size_t>(status), 2)))); }

private:
    // A path of one four-digit identifier selects only the MF; "CD00CD01" selects the MF, then
    // "CD00".
    void SelectParent(const std::string& path)
    {
        SelectMf();
        if (path.size() > 4)
            SelectPath(path.substr(0, path.size() - 4));
    }
};

// Walks the pattern and the sent text together; literal characters must be equal (so the sent text
// must be uppercase), each "<n>" consumes n byte pairs that must decode to ASCII letters or
// digits, and the sent text must end with the pattern.
inline bool Matches(const std::string& pattern, const std::string& sent)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '<') {
            if (at >= sent.size() || sent[at] != pattern[i])
                return false;
            ++i;
            ++at;
            continue;
        }
        // Relies on a closing '>' as Alnum writes it.
        const std::size_t close = pattern.find('>', i);
        const std::size_t count = std::stoul(pattern.substr(i + 1, close - i - 1));
        for (std::size_t n = 0; n < count; ++n, at += 2) {
            if (at + 2 > sent.size())
                return false;
            // A pair that is not hexadecimal at all makes std::stoi throw.
            const char c = static_cast<char>(std::stoi(sent.substr(at, 2), nullptr, 16));
            if (!std::isalnum(static_cast<unsigned char>(c)))
                return false;
        }
        i = close + 1;
    }
    // Sent text left over after the pattern makes the match fail.
    return at == sent.size();
}

// The first command of `sent` that does not match its expectation, as a
// readable message; empty when all match and the counts agree.
inline std::string FirstMismatch(const std::vector<std::string>& expected, const std::vector<std::string>& sent)
{
    // The shared prefix is compared first, so a wrong command is reported before a difference in
    // count.
    const std::size_t common = std::min(expected.size(), sent.size());
    for (std::size_t i = 0; i < common; ++i)
        if (!Matches(expected[i], sent[i]))
            return "command #" + std::to_string(i + 1) + "\n  sent     " + sent[i] + "\n  expected " + expected[i];
    if (expected.size() != sent.size())
        return std::to_string(sent.size()) + " commands sent, " + std::to_string(expected.size()) + " expected";
    return {};
}

} // namespace Dov::Ziruvorozo::Terminal::Testing::Expected
