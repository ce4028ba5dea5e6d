#pragma once

// What the configuration of each first-generation family writes that is the
// same on every card: the contents of the directory files, the security
// environments and the access rules of the objects.

#include "tests/vcard/CardImage.h"

#include <cstdint>

namespace Dov::Ziruvorozo::Terminal::Vcard::Layouts {

// One fixed file of the MF.
struct FixedFile {
    std::uint16_t fid;
    std::uint8_t sfi;
    const char* rule;
    const char* content; // hexadecimal; the file's size is its length
};

inline constexpr const char* kKeyDirectoryRule = "7BFFFFFFFFA6007BFFFFFFFFBA007BFFFFFFFFAE00";
inline constexpr const char* kDevPersoRule = "ABFF0201A7ABFFFFFFAD";
inline constexpr const char* kDeviceKeyRule = "ABFF03A6A6ABFF04FFA7ABFF05FFAD";
inline constexpr const char* kEnvironmentRule = "83FF2783FF2D";
// The Pel card's certificate files take a fourth rule.
inline constexpr const char* kPelCertificateRule = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF7BFFFFFFFFAFFF";

// The PKCS#15 files of the eID card (EF.CIAInfo to EF.DCOD, without EF.DIR).
const std::vector<FixedFile>& EidDirectoryFiles();
// The health card's EF.DIR and PKCS#15 files, in the order it creates them.
const std::vector<FixedFile>& HealthDirectoryFiles();

// The security environments BFFB01 to BFFB0F of the configuration table, with
// their creation bytes and templates; `withElevenAndTwelve` false leaves out
// SE#11 and SE#12 (health and Pel cards).
void AddSecurityEnvironments(CardImage& image, bool withElevenAndTwelve);

} // namespace Dov::Ziruvorozo::Terminal::Vcard::Layouts
