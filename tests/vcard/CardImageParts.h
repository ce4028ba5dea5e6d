#pragma once

// Pieces the card images are built from: the files, records, PINs and
// device keys as a configured card holds them.

#include "tests/vcard/CardImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Dov::Ziruvorozo::Terminal::Vcard::ImageParts {

// Access rules of the files, in the compact form the card keeps under 8C.
inline constexpr const char* kEfRule = "7BFFFFFFFFA600";
inline constexpr const char* kDataFileRule = "7BADFFFFFFA6A67BFFFFFFFFAEA77BFFFFFFFFAFAD";
inline constexpr const char* kCertificateRule = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF";
inline constexpr const char* kFolderRule = "7AFFFFFFFFAD";
// EF.DIR with one application template, as a blank chip holds it.
inline constexpr const char* kDirectory = "61114F0FC3253841395558054640153A149105";

Bytes Text(const std::string& s);
// EF.SN: 5A 0A 43 52 4F 00 00, the four serial bytes, FF.
Bytes SerialNumberFile(std::uint32_t serial);
// A transparent file of `size` bytes (at least the content) holding `content`.
CardFile Ef(std::uint16_t fid, const char* rule, const Bytes& content, std::size_t size, std::uint8_t sfi = 0);
CardFile Df(std::uint16_t fid);
// A record file's content: `tag` holding the fields as 01, 02, ... in order.
Bytes Record(std::uint32_t tag, const std::vector<std::string>& fields);
// A small stand-in portrait: JPEG markers around random bytes.
Bytes StandInPicture();
CardPin MakePin(std::uint8_t ref, const std::string& value, std::uint8_t tries, std::uint8_t minLength,
                std::uint8_t maxLength, const char* rule, const Bytes& proprietary);
// A device-key object BF8A<ref> as the configuration writes it: A0 with no
// tries, the access rule and the key length; A2 with 90 the MAC key and 91
// the encryption key.
void AddDeviceKey(CardImage& image, std::uint8_t ref, const char* rule, const ChannelKeyPair& keys);
Bytes RandomUid();
std::uint32_t RandomSerial();

} // namespace Dov::Ziruvorozo::Terminal::Vcard::ImageParts
