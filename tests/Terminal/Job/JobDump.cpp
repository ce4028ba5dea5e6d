// job-dump: reads a personalisation job file and prints its cards, so a job
// can be checked by hand. Key and PIN values are shown by length only.
//
//   job-dump <job.xml>      exit 0: valid, 1: refused, 2: usage

#include <cstdio>
#include <iostream>
#include <string>

#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/Job/JobReader.h"

using Dov::Ziruvorozo::Terminal::JobReader;
using Dov::Ziruvorozo::Terminal::TerminalException;

namespace {

// Each byte becomes two upper-case hex digits, high nibble first; for example 0x0A becomes "0A". A
// value of n bytes gives 2n characters, and a zero size gives an empty string.
std::string Hex(const xsd__hexBinary& value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < value.__size; ++i) {
        text += digits[value.__ptr[i] >> 4];
        text += digits[value.__ptr[i] & 0x0F];
    }
    return text;
}

// Describes a binary value by its byte count alone, for example "16 bytes"; used wherever the
// content itself is not printed.
std::string Size(const xsd__hexBinary& value)
{
    return std::to_string(value.__size) + " bytes";
}

// Optional text elements arrive as pointers that are null when the element was absent. Only
// present ones are printed, so the dump lists exactly what the job holds.
void Text(const char* indent, const char* name, const std::string* value)
{
    if (value != nullptr)
        std::cout << indent << name << ": " << *value << '\n';
}

// Follows the same null rule as Text but prints only the byte count.
void Bytes(const char* indent, const char* name, const xsd__hexBinary* value)
{
    if (value != nullptr)
        std::cout << indent << name << ": " << Size(*value) << '\n';
}

// Like Bytes, with a marker that the value is withheld; used for PIN initial values and key
// material.
void Secret(const char* indent, const char* name, const xsd__hexBinary* value)
{
    if (value != nullptr)
        std::cout << indent << name << ": " << Size(*value) << " (value hidden)\n";
}

// Prints the thermo fields in a fixed order under a four-space indent; absent fields leave no
// line.
void DumpThermo(const Job_Card_ThermoData& t)
{
    const char* in = "    ";
    std::cout << "  ThermoData\n";
    Text(in, "CardNumberThermo", t.CardNumberThermo);
    Text(in, "IssueDateThermo", t.IssueDateThermo);
    Text(in, "ExpirationDateThermo", t.ExpirationDateThermo);
    Text(in, "FirstNameThermo", t.FirstNameThermo);
    Text(in, "LastNameThermo", t.LastNameThermo);
    Text(in, "BirthDateThermo", t.BirthDateThermo);
    Text(in, "BirthPlaceThermo", t.BirthPlaceThermo);
    Text(in, "GenderThermo", t.GenderThermo);
    Text(in, "ResidenceThermo", t.ResidenceThermo);
    Text(in, "OibThermo", t.OibThermo);
    Text(in, "EmployerThermo", t.EmployerThermo);
    Text(in, "DepartmentThermo", t.DepartmentThermo);
    Text(in, "FunctionThermo", t.FunctionThermo);
    Text(in, "ReferenceNumberThermo", t.ReferenceNumberThermo);
    Text(in, "Additional", t.Additional);
    Bytes(in, "PictureThermo", t.PictureThermo);
    Bytes(in, "LogoThermo", t.LogoThermo);
    Text(in, "NationalityThermo", t.NationalityThermo);
    Text(in, "IssuerThermo", t.IssuerThermo);
    Text(in, "IssuingStateThermo", t.IssuingStateThermo);
}

void DumpChip(const Job_Card_ContactChipData& c)
{
    const char* in = "    ";
    std::cout << "  ContactChipData\n";
    // SerialNumber is a value member, not a pointer, so it is always printed. It is the one chip
    // value shown byte by byte in hex.
    std::cout << in << "SerialNumber: " << Hex(c.SerialNumber) << '\n';
    Text(in, "CardNumber", c.CardNumber);
    Text(in, "IssueDate", c.IssueDate);
    Text(in, "ExpirationDate", c.ExpirationDate);
    Text(in, "FirstName", c.FirstName);
    Text(in, "LastName", c.LastName);
    Text(in, "BirthDate", c.BirthDate);
    Text(in, "BirthPlace", c.BirthPlace);
    Text(in, "Gender", c.Gender);
    Text(in, "Residence", c.Residence);
    Text(in, "Oib", c.Oib);
    Text(in, "Employer", c.Employer);
    Text(in, "Department", c.Department);
    Text(in, "Function", c.Function);
    Text(in, "ReferenceNumber", c.ReferenceNumber);
    Text(in, "Additional", c.Additional);
    Bytes(in, "Picture", c.Picture);
    Text(in, "Nationality", c.Nationality);
    Text(in, "Issuer", c.Issuer);
    Text(in, "IssuingState", c.IssuingState);

    // List entries go at six spaces and their fields at eight, one level below the four-space list
    // header.
    const char* item = "        ";
    if (c.Certificates != nullptr) {
        // Each list container is optional; when it is present, its entry count is printed before
        // the entries.
        std::cout << in << "Certificates: " << c.Certificates->Certificate.size() << '\n';
        for (const auto& e : c.Certificates->Certificate)
            std::cout << "      Certificate type=\"" << e.type << "\": " << Size(e.Certificate) << '\n';
    }
    if (c.Pins != nullptr) {
        std::cout << in << "Pins: " << c.Pins->Pin.size() << '\n';
        for (const auto& e : c.Pins->Pin) {
            std::cout << "      Pin type=\"" << e.type << "\"\n";
            // The sizes are cast to unsigned so they print as numbers even if they are stored in a
            // character-sized type.
            if (e.MinimumSize != nullptr)
                std::cout << item << "MinimumSize: " << static_cast<unsigned>(*e.MinimumSize) << '\n';
            if (e.MaximumSize != nullptr)
                std::cout << item << "MaximumSize: " << static_cast<unsigned>(*e.MaximumSize) << '\n';
            Secret(item, "InitialValue", e.InitialValue);
        }
    }
    if (c.SymmetricKeys != nullptr) {
        std::cout << in << "SymmetricKeys: " << c.SymmetricKeys->SymmetricKey.size() << '\n';
        for (const auto& e : c.SymmetricKeys->SymmetricKey) {
            // The type is cast to int for the same reason, and it is a signed number.
            std::cout << "      SymmetricKey type=" << static_cast<int>(e.type) << '\n';
            // EncKey and MacKey are value members, so their addresses are passed and Secret never
            // sees null for them.
            Secret(item, "EncKey", &e.EncKey);
            Secret(item, "MacKey", &e.MacKey);
        }
    }
    if (c.AsymmetricKeys != nullptr) {
        std::cout << in << "AsymmetricKeys: " << c.AsymmetricKeys->AsymmetricKey.size() << '\n';
        for (const auto& e : c.AsymmetricKeys->AsymmetricKey) {
            std::cout << "      AsymmetricKey type=\"" << e.type << "\"\n";
            // The private key is hidden, while the public key is shown by size like other binary
            // values.
            Secret(item, "PrivateKey", e.PrivateKey);
            Bytes(item, "PublicKey", e.PublicKey);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Exactly one argument, the job path, is accepted; anything else is a usage error with exit
    // code 2.
    if (argc != 2) {
        std::cerr << "usage: job-dump <job.xml>\n";
        return 2;
    }
    try {
        JobReader reader;
        const Job& job = reader.ReadFile(argv[1]);
        std::cout << "Job Id=\"" << job.Id << "\": " << job.Card.size() << " card(s)\n";
        // An empty card list is still a valid job: a note is printed and the exit code is 0.
        if (job.Card.empty())
            std::cout << "No cards defined in XML.\n";
        // A card may have neither section, in which case only its Id line is printed.
        for (const Job_Card& card : job.Card) {
            std::cout << "Card Id=\"" << card.Id << "\"\n";
            if (card.ThermoData != nullptr)
                DumpThermo(*card.ThermoData);
            if (card.ContactChipData != nullptr)
                DumpChip(*card.ContactChipData);
        }
        return 0;
    } catch (const TerminalException& e) {
        std::cerr << "job-dump: " << argv[1] << ": " << e.what() << '\n';
        return 1;
    }
}
