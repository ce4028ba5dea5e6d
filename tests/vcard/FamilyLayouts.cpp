/*
 * Supplies the fixed directory files of the eID and health layouts and builds the security
 * environment objects. Both directory tables are function-local statics built on first use, each
 * entry giving a file identifier, a short identifier, an access rule and the hexadecimal body.
 * AddSecurityEnvironments writes one security data object per environment into the image's sdos
 * map, keyed by 0xBFFB00 | number and optionally leaving out 0B and 0C.
 */
#include "tests/vcard/FamilyLayouts.h"

#include "tests/vcard/AppletCodes.h"
#include "tests/vcard/CardImageParts.h"

namespace Dov::Ziruvorozo::Terminal::Vcard::Layouts {

using ImageParts::kEfRule;

// The eID files carry no short identifier (0); EF.PrKD and EF.CD take kKeyDirectoryRule and the
// others kEfRule.
const std::vector<FixedFile>& EidDirectoryFiles()
{
    static const std::vector<FixedFile> files = {
        // EF.CIAInfo
        {0x5032, 0, kEfRule, "3029020101041400000000000000000000000030303030303834310C06494153454343030206C030003000"},
        // EF.OD
        {0x5031, 0, kEfRule, "A006300404027002A306300404027003A406300404027005A706300404027006A806300404027001"},
        // EF.AOD: PINSign, PINCH, PUK
        {0x7001, 0, kEfRule,
         "3027300B0C0750494E5369676E30003003040101A1133011030304C0500A0105020106020108800101"
         "302530090C0550494E434830003003040102A1133011030304C0500A0105020106020108800102"
         "302330070C0350554B30003003040105A1133011030304C2500A0105020106020108800105"},
        // EF.PrKD: CHSignPrK (key 1), CHPrK1 (key 2)
        {0x7002, 0, kKeyDirectoryRule,
         "302F30110C0943485369676E50724B030207803000300D04010103030620400201013000A10B3009300304010102020800"
         "302B300E0C06434850724B31030207803000300C040102030205600201023000A10B3009300304010202020800"},
        // EF.SKD: DevAdmin, DevUser
        {0x7003, 0, kEfRule,
         "301C300C0C0844657641646D696E3000300C04010A0302000102010A3000"
         "301B300B0C07446576557365723000300C04010C0302000102010C3000"},
        // EF.CD: CHCertSign, CHCert1, CHCertCA
        {0x7005, 0, kKeyDirectoryRule,
         "3020300E0C0A4348436572745369676E300030040402C001A108300630040402C001"
         "301D300B0C0743484365727431300030040402C002A108300630040402C002"
         "301E300C0C084348436572744341300030040402C010A108300630040402C010"},
        // EF.DCOD: EF.SN of the application IASECC
        {0x7006, 0, kEfRule, "301D30090C0545462E534E300030080C06494153454343A10630040402D003"},
    };
    return files;
}

// Unlike the eID table, it holds EF.DIR, and EF.DIR, EF.CIAInfo and EF.OD carry short identifiers
// F0, 90 and 88.
const std::vector<FixedFile>& HealthDirectoryFiles()
{
    static const std::vector<FixedFile> files = {
        // EF.DIR: the IAS-ECC application and the CIA application for it.
        {0x2F00, 0xF0, kEfRule,
         "61194F0FC3253841395558054640153A1491055006494153454343"
         "61384F0FE828BD080F6961736563632E617070501243494120666F72204941534543432061707073114F0FC3253841395558054640153A149105"},
        // EF.CIAInfo
        {0x5032, 0x90, kEfRule, "3029020101041400000000000000000000000030303030303834310C06494153454343030206C030003000"},
        // EF.OD
        {0x5031, 0x88, kEfRule,
         "A006300404027002A106300404027004A306300404027003A406300404027005A706300404027006A806300404027001"},
        // EF.AOD: PINCH
        {0x7001, 0, kEfRule, "302530090C0550494E434830003003040101A1133011030304C0500A0105020106020108800101"},
        // EF.PrKD: CHPrK1 (1024 bits), CHPrK3 (2048 bits)
        {0x7002, 0, kKeyDirectoryRule,
         "3056300E0C06434850724B31030207803000300C040101030205600201013000A10B3009300304010102020400"
         "300E0C06434850724B33030207803000300C040103030205600201033000A10B3009300304010302020800"},
        // EF.SKD: DevAdmin, DevUser
        {0x7003, 0, kEfRule,
         "301C300C0C0844657641646D696E3000300C04010A0302000102010A3000"
         "301B300B0C07446576557365723000300C04010C0302000102010C3000"},
        // EF.CD: CHCert1, CHCert3
        {0x7005, 0, kKeyDirectoryRule,
         "303A300B0C0743484365727431300030040402C001A108300630040402C001"
         "300B0C0743484365727433300030040402C003A108300630040402C003"},
        // EF.DCOD
        {0x7006, 0, kEfRule, "301D30090C0545462E534E300030080C06494153454343A10630040402D003"},
    };
    return files;
}

namespace {

// `creation` holds hexadecimal bytes placed under tag 01 inside the A5 template of the access
// control; `templateHex` is the body of the 7B template.
struct Environment {
    std::uint8_t number;
    const char* creation;
    const char* templateHex; // nullptr: none
};

// Several environments share one template: 07 and 09 take kSe7, 08 and 0A take kSe8, and 0D to 0F
// take kSe13.
constexpr const char* kSe6 = "A40980018C8301109501C0";
constexpr const char* kSe7 = "A40980018C83010C9501C0A40A80019E5F4C0100950180";
constexpr const char* kSe8 = "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830102950108";
constexpr const char* kSe11 = "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830101950108";
constexpr const char* kSe12 = "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830105950108";
constexpr const char* kSe13 = "A40980018C83010A9501C0A40A80019E5F4C0101950180";
constexpr const char* kAllFive = "0102030405";

// Fifteen environments, 01 to 0F, in order; 01 to 05 have no 7B template.
const Environment kEnvironments[] = {
    {0x01, "01", nullptr},     {0x02, "02", nullptr},     {0x03, "03", nullptr},   {0x04, "04", nullptr},
    {0x05, "05", nullptr},     {0x06, kAllFive, kSe6},    {0x07, kAllFive, kSe7},  {0x08, "03", kSe8},
    {0x09, "04", kSe7},        {0x0A, "04", kSe8},        {0x0B, "04", kSe11},     {0x0C, "04", kSe12},
    {0x0D, kAllFive, kSe13},   {0x0E, "03", kSe13},       {0x0F, "04", kSe13},
};

} // namespace

void AddSecurityEnvironments(CardImage& image, bool withElevenAndTwelve)
{
    for (const auto& se : kEnvironments) {
        // Skipping 0B and 0C leaves 13 environments.
        if (!withElevenAndTwelve && (se.number == 0x0B || se.number == 0x0C))
            continue;
        // The A0 control starts from the access rule template of kEnvironmentRule, and the A5
        // creation data is appended to it.
        Bytes control = Applet::AccessRuleTemplate(BytesOfHex(kEnvironmentRule));
        AppendTlv(control, 0xA5, EncodeTlv(0x01, BytesOfHex(se.creation)));
        // For example, environment 0x0D gets tag 0xBFFB0D.
        const std::uint32_t tag = 0xBFFB00u | se.number;
        CardSdo sdo{tag, {{0xA0, control}}};
        if (se.templateHex != nullptr)
            sdo.templates.push_back({0x7B, BytesOfHex(se.templateHex)});
        // Assignment replaces any object already stored under the tag, so a second call rebuilds
        // the same set.
        image.sdos[tag] = sdo;
    }
}

} // namespace Dov::Ziruvorozo::Terminal::Vcard::Layouts
