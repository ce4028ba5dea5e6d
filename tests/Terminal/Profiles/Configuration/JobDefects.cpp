/*
 * Lists the job defects the configuration tests check. Each is a named case with a card family, a
 * lambda that spoils that family's sample job in one way, and the code, message and fragment of
 * details expected back. The small helpers reach into a TestJob's chip lists, which the TestJob
 * constructor always points at its own members, so they never dereference a null list. Entry
 * numbers in the expected details count from 1 across the whole list, so they depend on the
 * entries the sample job already holds.
 */
#include "tests/Terminal/Profiles/Configuration/JobDefects.h"

namespace Dov::Ziruvorozo::Terminal::Testing {

using Vcard::CardFamily;

namespace {

// Copies the characters as raw bytes with no terminator, so "1234" gives four bytes.
bytes Text(const std::string& text)
{
    return bytes(text.begin(), text.end());
}

// Returns a reference, so a spoil lambda can edit, pop or index the job's own list in place. Index
// 0 is the first entry, which the details report as entry 1.
auto& Certificates(TestJob& job)
{
    return job.Chip().Certificates->Certificate;
}

auto& Pins(TestJob& job)
{
    return job.Chip().Pins->Pin;
}

// In the Sor sample Keys(j)[1] is the type "1" key, because SorSampleJob adds the signature key
// first; PrivateKeyTooSmall expects exactly that entry.
auto& Keys(TestJob& job)
{
    return job.Chip().AsymmetricKeys->AsymmetricKey;
}

auto& SymmetricKeys(TestJob& job)
{
    return job.Chip().SymmetricKeys->SymmetricKey;
}

// One set of keys and certificates, generated once per program, so every defect reuses the same
// material as the unspoiled sample jobs.
const TestMaterial& M()
{
    return TestMaterial::Get();
}

} // namespace

const std::vector<Defect>& JobDefects()
{
    // Built on the first call and kept for the program's life. The size cases sit at the limit's
    // edge: 3069 certificate bytes are expected as needing 3073 against 3072, so the count
    // includes four bytes beyond the raw value. In the same way 32766 picture bytes become 32770,
    // and 65533 become 65537, past the 65535 a 16-bit size holds. The serial cases give 19 bytes
    // as too short, and 20 bytes whose last, 'G', is no hex digit and lies inside the named bytes
    // 12 to 19. The CA case expects empty details, and finding an empty string always succeeds, so
    // any details pass.
    static const std::vector<Defect> defects = {
        {"SerialNumberTooShort", CardFamily::DovEid,
         [](TestJob& j) { j.Chip().SerialNumber = *j.Hex(Text("KESTRONAEID100A1B2C")); }, -4,
         "Serial number too short.", "SerialNumber holds 19 bytes"},
        {"SerialNumberEmpty", CardFamily::PelCorporate, [](TestJob& j) { j.Chip().SerialNumber = *j.Hex({}); }, -4,
         "Serial number too short.", "SerialNumber holds 0 bytes"},
        {"SerialNumberNotHexadecimal", CardFamily::DovEidHealth,
         [](TestJob& j) { j.Chip().SerialNumber = *j.Hex(Text("KESTRONAHLT11234ABCG")); }, -4,
         "Input value not supported.", "SerialNumber bytes 12 to 19"},

        {"CertificateTypeUnknownEid", CardFamily::DovEid, [](TestJob& j) { j.AddCertificate("3", M().caCertificate); },
         -4, "Certificate type not known.", "Certificates entry 4 (type \"3\")"},
        {"CertificateTypeUnknownHealth", CardFamily::DovEidHealth,
         [](TestJob& j) { j.AddCertificate("2", M().caCertificate); }, -4, "Certificate type not known.",
         "Certificates entry 3 (type \"2\")"},
        {"CertificateTypeUnknownSor", CardFamily::SorCorporate,
         [](TestJob& j) { j.AddCertificate("6", M().caCertificate); }, -4, "Certificate type not known.",
         "Certificates entry 3 (type \"6\")"},
        {"CertificateTypeWithoutDigits", CardFamily::PelCorporate,
         [](TestJob& j) { j.AddCertificate("A", M().caCertificate); }, -4, "Certificate type not known.",
         "Certificates entry 2 (type \"A\")"},
        {"CertificateEmpty", CardFamily::SorCorporate, [](TestJob& j) { Certificates(j)[0].Certificate = *j.Hex({}); },
         -4, "Certificate missing.", "Certificates entry 1 (type \"1\") holds no certificate"},
        {"CertificateBeyondFixedFile", CardFamily::DovEidHealth,
         [](TestJob& j) { Certificates(j)[0].Certificate = *j.Hex(bytes(3100, 0x30)); }, -4,
         "Value does not fit its file.", "EF.CertCH1 takes at most 3072 bytes"},
        {"CertificateOneByteBeyondFixedFile", CardFamily::PelCorporate,
         [](TestJob& j) { Certificates(j)[0].Certificate = *j.Hex(bytes(3069, 0x30)); }, -4,
         "Value does not fit its file.", "EF.CertCHAuth takes at most 3072 bytes; the job's value needs 3073"},
        {"CertificateBeyondWritableSize", CardFamily::DovEid,
         [](TestJob& j) { Certificates(j)[1].Certificate = *j.Hex(bytes(40000, 0x30)); }, -4,
         "Value does not fit its file.", "EF.CertCHSign takes at most 32768 bytes"},
        {"CertificateBeyondFileSize", CardFamily::SorCorporate,
         [](TestJob& j) { Certificates(j)[1].Certificate = *j.Hex(bytes(65533, 0x30)); }, -4,
         "Value does not fit its file.", "File C000C002: 65537 bytes exceed a file's 16-bit size"},

        {"PictureMissing", CardFamily::DovEid, [](TestJob& j) { j.Chip().Picture = nullptr; }, -4, "Picture missing.",
         "Picture is needed for EF.Picture"},
        {"PictureBeyondWritableSize", CardFamily::SorCorporate,
         [](TestJob& j) { j.Chip().Picture = j.Hex(bytes(40000, 0xFF)); }, -4, "Value does not fit its file.",
         "EF.Portrait takes at most 32768 bytes"},
        {"PictureBeyondWritableSizePel", CardFamily::PelCorporate,
         [](TestJob& j) { j.Chip().Picture = j.Hex(bytes(32766, 0xFF)); }, -4, "Value does not fit its file.",
         "EF.Picture takes at most 32768 bytes; the job's value needs 32770"},
        {"CaCertificateMissing", CardFamily::DovEid, [](TestJob& j) { Certificates(j).pop_back(); }, -11,
         "CA certificate missing", ""},
        {"IdentityBeyondItsFile", CardFamily::PelCorporate,
         [](TestJob& j) { j.Chip().FirstName = j.Text(std::string(300, 'A')); }, -4, "Value does not fit its file.",
         "EF.Identity takes at most 260 bytes"},
        {"CardInfoBeyondItsFile", CardFamily::DovEidHealth,
         [](TestJob& j) { j.Chip().Issuer = j.Text(std::string(250, 'B')); }, -4, "Value does not fit its file.",
         "EF.CardInfo takes at most 260 bytes"},

        {"PinTypeNotTaken", CardFamily::DovEid, [](TestJob& j) { Pins(j)[0].type = "2"; }, -7,
         "PIN type not supported.", "Pins entry 1 (type \"2\")"},
        {"PinWithoutValue", CardFamily::DovEidHealth, [](TestJob& j) { Pins(j)[0].InitialValue = nullptr; }, -4,
         "PIN value missing.", "Pins entry 1 (type \"1\") has no InitialValue"},
        {"PinTooLong", CardFamily::PelCorporate, [](TestJob& j) { j.AddPin("1", Text("123456789")); }, -4,
         "PIN value does not fit.", "Pins entry 1 (type \"1\"): SDO.PinCH takes 6 to 8 bytes"},
        {"PinTooShort", CardFamily::DovEidHealth, [](TestJob& j) { Pins(j)[0].InitialValue = j.Hex(Text("1234")); }, -4,
         "PIN value does not fit.", "SDO.PinCH takes 5 to 10 bytes"},
        {"PinRepeated", CardFamily::SorCorporate,
         [](TestJob& j) {
             // Type "1" and type "01" are expected to clash at entry 2, so PIN types are compared
             // by number, not by their text.
             j.AddPin("1", Text("123456"));
             j.AddPin("01", Text("654321"));
         },
         -4, "Duplicate entry.", "Pins entry 2 (type \"01\") repeats"},
        // Each PIN entry creates SDO.PinCH anew, which the card refuses the second time.
        {"PinRepeatedPel", CardFamily::PelCorporate,
         [](TestJob& j) {
             // Each entry is valid on its own; only the second, repeating type "1", is expected to
             // be refused, and that before any command reaches the card.
             j.AddPin("1", Text("123456"));
             j.AddPin("1", Text("654321"));
         },
         -4, "Duplicate entry.", "Pins entry 2 (type \"1\") repeats"},

        {"PrivateKeyTypeNotTaken", CardFamily::SorCorporate,
         [](TestJob& j) { j.AddAsymmetricKey("3", M().rsa2048Private, {}); }, -7, "Private key type not supported.",
         "AsymmetricKeys entry 3 (type \"3\")"},
        {"AsymmetricKeyTypeNotTaken", CardFamily::DovEidHealth,
         [](TestJob& j) { j.AddAsymmetricKey("2", M().rsa2048Private, M().rsa2048Public); }, -4,
         "Asymmetric key type not supported.", "AsymmetricKeys entry 3 (type \"2\")"},
        {"PrivateKeyMissing", CardFamily::PelCorporate, [](TestJob& j) { Keys(j)[0].PrivateKey = nullptr; }, -4,
         "Private key missing.", "AsymmetricKeys entry 1 (type \"2\") has no PrivateKey"},
        {"PublicKeyMissing", CardFamily::DovEidHealth, [](TestJob& j) { Keys(j)[1].PublicKey = nullptr; }, -4,
         "Public key missing.", "AsymmetricKeys entry 2 (type \"3\") has no PublicKey"},
        {"PrivateKeyNotDer", CardFamily::DovEid,
         [](TestJob& j) {
             // Four bytes the key parser cannot read give the parse error code -1 rather than the
             // -4 of the checks on content.
             Keys(j)[0].PrivateKey = j.Hex({0x01, 0x02, 0x03, 0x04});
         },
         -1, "Error getting private key from passed data.", "AsymmetricKeys entry 1 (type \"1\")"},
        {"PrivateKeyTooSmall", CardFamily::SorCorporate, [](TestJob& j) { Keys(j)[1].PrivateKey = j.Hex({0x30}); }, -4,
         "Private key too small", "AsymmetricKeys entry 2 (type \"1\")"},
        {"PrivateKeyOfOtherSize", CardFamily::DovEid,
         [](TestJob& j) { Keys(j)[0].PrivateKey = j.Hex(M().rsa1024Private); }, -4, "Key size not supported.",
         "SDO.PrKCHAuth takes an RSA key of 2048 bits"},
        {"HealthPrivateKeyOfOtherSize", CardFamily::DovEidHealth,
         [](TestJob& j) { Keys(j)[0].PrivateKey = j.Hex(M().rsa2048Private); }, -4, "Key size not supported.",
         "SDO.PrKCH1 takes an RSA key of 1024 bits"},
        {"HealthPublicKeyOfOtherSize", CardFamily::DovEidHealth,
         [](TestJob& j) { Keys(j)[1].PublicKey = j.Hex(M().rsa1024Public); }, -4, "Key size not supported.",
         "SDO.PuKCH3 takes an RSA key of 2048 bits"},
        {"HealthPublicKeyNotDer", CardFamily::DovEidHealth,
         [](TestJob& j) {
             // These two bytes are expected to fail parsing with -1, while
             // HealthPublicKeyOfOtherSize, which parses, fails its size check with -4.
             Keys(j)[0].PublicKey = j.Hex({0x30, 0x00});
         },
         -1, "Error getting public key from passed data.", "AsymmetricKeys entry 1 (type \"1\")"},
        // Each key entry creates its key object anew, which the card refuses the second time.
        {"PrivateKeyRepeatedEid", CardFamily::DovEid,
         [](TestJob& j) { j.AddAsymmetricKey("1", M().rsa2048Private, {}); }, -4, "Duplicate entry.",
         "AsymmetricKeys entry 3 (type \"1\") repeats"},

        {"SymmetricKeyTypeNotTaken", CardFamily::DovEid, [](TestJob& j) { SymmetricKeys(j)[0].type = 2; }, -7,
         "Symmetric key type not supported.", "SymmetricKeys entry 1 (type \"2\")"},
        {"SymmetricKeyTypeNegative", CardFamily::DovEidHealth,
         [](TestJob& j) { SymmetricKeys(j)[0].type = static_cast<char>(-3); }, -7, "Symmetric key type not supported.",
         "SymmetricKeys entry 1 (type \"-3\")"},
        {"SymmetricKeyRepeated", CardFamily::SorCorporate,
         [](TestJob& j) { j.AddSymmetricKey(3, bytes(16, 1), bytes(16, 2)); }, -4, "Duplicate entry.",
         "SymmetricKeys entry 2 (type \"3\") repeats"},
        {"SymmetricKeyShort", CardFamily::PelCorporate,
         [](TestJob& j) { SymmetricKeys(j)[0].EncKey = *j.Hex(bytes(8, 1)); }, -4, "Key size not supported.",
         "SymmetricKeys entry 1 (type \"3\"): EncKey and MacKey take 16 bytes each"},
    };
    // Returned by reference; the test suite instantiation reads the whole vector and names each
    // case by its name field.
    return defects;
}

} // namespace Dov::Ziruvorozo::Terminal::Testing
