/*
 * Restates what the configurations must write: fixed access-rule strings, the expected TLV text of
 * records built from a job's fields, and the security-environment commands. The record helpers
 * assemble hex through ExpectedApdus.h's Tlv and Text, so lengths are derived rather than written
 * out. Environments adds the environment commands to a Script and EnvironmentLines lists the
 * matching log lines; both skip numbers 11 and 12 under the same flag and must stay in step.
 */
#pragma once

// The layouts the configurations write, restated from the card families'
// descriptions for the tests: contents, access rules, and the commands of the
// shared blocks.

#include "Terminal/Foundation/Conversions.h"
#include "Terminal/Job/PersoInterfaceH.h"
#include "tests/Terminal/Profiles/Configuration/ExpectedApdus.h"

#include <string>

namespace Dov::Ziruvorozo::Terminal::Testing::Expected {

namespace Rules {
// Used verbatim as rules arguments, which Script places under 8C.
inline const std::string Plain = "7BFFFFFFFFA600";
inline const std::string Data = "7BADFFFFFFA6A67BFFFFFFFFAEA77BFFFFFFFFAFAD";
inline const std::string Certificate = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF";
inline const std::string PelCertificate = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF7BFFFFFFFFAFFF";
inline const std::string KeyDirectory = "7BFFFFFFFFA6007BFFFFFFFFBA007BFFFFFFFFAE00";
inline const std::string DevPerso = "ABFF0201A7ABFFFFFFAD";
inline const std::string DeviceKey = "ABFF03A6A6ABFF04FFA7ABFF05FFAD";
} // namespace Rules

// Uses the library's own hexadecimal encoding for job values.
inline std::string Hex(const bytes& value)
{
    return ToString(value, Encoding::Hex);
}

inline bytes BytesOf(const xsd__hexBinary& value)
{
    // A null pointer gives empty bytes, so __size is read only when data exists.
    return value.__ptr ? bytes(value.__ptr, value.__ptr + value.__size) : bytes();
}

inline std::string Optional(const std::string* text)
{
    // A missing field becomes empty text, so its TLV still appears with length 0.
    return text ? *text : std::string();
}

// 01 { 01 .. 0D }: the thirteen holder texts, or only a staff card's eight.
inline std::string IdentityRecord(const Job_Card_ContactChipData& job, bool staff)
{
    // Position i gives tag i+1, so FirstName is 01 and Nationality 0D.
    const std::string* texts[13] = {job.FirstName, job.LastName,   job.BirthDate,  job.BirthPlace,     job.Gender,
                                    job.Residence, job.Oib,        job.Employer,   job.Department,     job.Function,
                                    job.ReferenceNumber, job.Additional, job.Nationality};
    // For a staff card the fields marked false are written empty, not left out: the record still
    // has thirteen children, e.g. BirthPlace becomes "0400".
    const bool staffTakes[13] = {true, true, true, false, true, false, true, false, false, false, true, true, true};
    Piece record;
    for (int i = 0; i < 13; ++i) {
        const std::string text = !staff || staffTakes[i] ? Optional(texts[i]) : std::string();
        const Piece child = Tlv(HexOf(static_cast<std::size_t>(i + 1), 2), {Text(text)});
        record = Cat({record, child});
    }
    return Tlv("01", {record}).pattern;
}

// 04 { 01 .. 05 }: card number, dates, issuer, issuing state.
inline std::string CardInfoRecord(const Job_Card_ContactChipData& job)
{
    // Absent fields yield zero-length children in the same fixed order.
    return Tlv("04", {Tlv("01", {Text(Optional(job.CardNumber))}), Tlv("02", {Text(Optional(job.IssueDate))}),
                      Tlv("03", {Text(Optional(job.ExpirationDate))}), Tlv("04", {Text(Optional(job.Issuer))}),
                      Tlv("05", {Text(Optional(job.IssuingState))})})
        .pattern;
}

inline std::string Record(const std::string& tag, const bytes& value)
{
    // The value is the byte string's hex as given, with its length derived.
    return Tlv(tag, {Lit(Hex(value))}).pattern;
}

// EF.SN: 5A 0A 43 52 4F 00 00, the four serial bytes, FF.
inline std::string SerialNumber(const std::string& digits)
{
    // digits is appended as passed, so the caller supplies the four bytes as hex.
    return "5A0A43524F0000" + digits + "FF";
}

// SE#1 to SE#15 (SE#11 and SE#12 only when asked for), created and, from SE#6 on, written.
inline void Environments(Script& script, bool withElevenAndTwelve)
{
    // Shared templates; t8 is t7 with one more A4 block appended.
    const std::string t7 = "A40980018C83010C9501C0A40A80019E5F4C0100950180";
    const std::string t8 = t7 + "A409800100830102950108";
    const std::string t13 = "A40980018C83010A9501C0A40A80019E5F4C0101950180";
    const struct {
        const char* name;
        const char* creation;
        std::string templateHex;
    } environments[15] = {
        {"01", "01", ""},
        {"02", "02", ""},
        {"03", "03", ""},
        {"04", "04", ""},
        {"05", "05", ""},
        {"06", "0102030405", "A40980018C8301109501C0"},
        {"07", "0102030405", t7},
        {"08", "03", t8},
        {"09", "04", t7},
        {"0A", "04", t8},
        {"0B", "04", t7 + "A409800100830101950108"},
        {"0C", "04", t7 + "A409800100830105950108"},
        {"0D", "0102030405", t13},
        {"0E", "03", t13},
        {"0F", "04", t13},
    };
    // Table order is command order; entries with an empty template are only created, so SE#1 to
    // SE#5 get no update.
    for (const auto& environment : environments) {
        const std::string name = environment.name;
        if (!withElevenAndTwelve && (name == "0B" || name == "0C"))
            continue;
        script.CreateEnvironment(name, environment.creation);
        if (!environment.templateHex.empty())
            script.UpdateEnvironment(name, environment.templateHex);
    }
}

// The log lines of the environments, in the same order.
inline std::vector<std::string> EnvironmentLines(bool withElevenAndTwelve)
{
    std::vector<std::string> lines;
    // Must mirror Environments: numbers from 6 on are those with a template, so each gets a
    // Personalize line after its Create line.
    for (int number = 1; number <= 15; ++number) {
        if (!withElevenAndTwelve && (number == 11 || number == 12))
            continue;
        lines.push_back("Create SDO.SE#" + std::to_string(number) + " object.");
        if (number >= 6)
            lines.push_back("Personalize SDO.SE#" + std::to_string(number) + " object.");
    }
    return lines;
}

} // namespace Dov::Ziruvorozo::Terminal::Testing::Expected
