#pragma once

#include "tests/vcard/CardImage.h"

#include <memory>
#include <string>

typedef struct x509_st X509;

namespace Dov::Ziruvorozo::Terminal::Vcard {

// ATRs of the emulated families, byte for byte as the card registry knows them.
inline constexpr const char* kGen1EidAtr = "3BFF1300008131FE452249E0177552AFF61225931107039975";
inline constexpr const char* kGen2EidAtr = "3BDF18FF81B1FE451FC39E444F56654944322E302D53534344C2";

using CertificateHandle = std::shared_ptr<X509>;

// A certification authority made at test time; nothing of it is kept on disk
// unless a caller writes it.
struct TestCa {
    KeyHandle key;
    CertificateHandle certificate;
};

// Key usage bits as X.509 names them, for IssueCertificate.
struct CertificateProfile {
    std::string commonName;
    std::string keyUsage;         // e.g. "digitalSignature,keyEncipherment"
    std::string extendedKeyUsage; // e.g. "clientAuth"; empty for none
};

TestCa MakeTestCa(const std::string& commonName = "Kestrona Test CA");
CertificateHandle IssueCertificate(const TestCa& ca, const KeyHandle& subjectKey, const CertificateProfile& profile);
Bytes CertificateDer(const CertificateHandle& certificate);
std::string CertificatePem(const CertificateHandle& certificate);

// PIN values the fixture images carry ("01" signature, "02" identification,
// "03" administrator, "05" PUK).
struct FixturePins {
    std::string signature = "123456";
    std::string identification = "234567";
    std::string administrator = "34567890";
    std::string puk = "1234567890";
};

// Key references of the channel keys in the complete fixture images: on the
// first generation SDO.DevUser (the channel with the profile's own keys) and
// SDO.DevAdmin (the channel through the remote service); on the second
// generation references 1 and 2 for the same two channels.
inline constexpr std::uint8_t kGen1UserChannelKey = 0x0C;
inline constexpr std::uint8_t kGen1AdminChannelKey = 0x0A;
inline constexpr std::uint8_t kGen2UserChannelKey = 0x01;
inline constexpr std::uint8_t kGen2AdminChannelKey = 0x02;

// The channel keys those images hold, the one source of them for every test:
// under the user references the card profiles' default local-channel keys
// (section ChannelKeys of the configuration: DovEidKeyA/B, Gen2UserEncKey/
// MacKey), under the remote references fixed test values that the stand-in
// of the remote service holds too. Two-key triple-DES pairs on the first
// generation, AES-256 pairs on the second. Throws std::invalid_argument for
// another reference.
ChannelKeyPair FixtureChannelKeys(int generation, std::uint8_t keyRef);

// Complete first-generation eID card: RSA-2048 key "01" (identification,
// under PIN "02") and "02" (signature, under PIN "01"), certificates in
// C000C001 and C000C002, the CA in C000C006, the fixture channel keys in
// SDO.DevUser and SDO.DevAdmin.
CardImage MakeGen1Image(const TestCa& ca, const FixturePins& pins = {});
// Complete second-generation card: P-256 keys "01" (signature, PIN "01") and
// "02" (identification, PIN "02"), P-384 key "03" (PIN "02"), certificates in
// C000C001 to C000C003, the fixture channel keys under references 1 and 2.
CardImage MakeGen2Image(const TestCa& ca, const FixturePins& pins = {});
// The same card answering with another family's ATR (hexadecimal, as the
// card registry's table gives it), named after it, so that one generated
// image serves every family of its generation. Throws std::invalid_argument
// for an empty ATR or text that is not hexadecimal.
CardImage WithAtr(CardImage image, const std::string& atrHex);
// A first-generation chip whose applet is installed but not configured: the
// MF, a provisional serial-number file and the directory file only.
CardImage MakeBlankImage();

} // namespace Dov::Ziruvorozo::Terminal::Vcard
