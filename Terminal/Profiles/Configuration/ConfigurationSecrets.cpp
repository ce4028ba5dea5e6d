/*
 * Reads section CardConfiguration each time an object is built and fills the device key pairs, the
 * two PINs and the Pel RSA key, falling back to the compiled-in defaults. Device keys must be
 * exactly 16 bytes and the PINs must fall within length ranges. The RSA key, when a file is named,
 * is read as PEM or DER, imported through CryptoHelper and checked with RsaComponentsFit. Any
 * value that does not fit ends in settings.Refuse with the entry's name.
 */
#include "Terminal/Profiles/Configuration/ConfigurationSecrets.h"

#include "Terminal/Foundation/INI.h"
#include "Terminal/Foundation/SettingsSection.h"
#include "Terminal/Foundation/TerminalException.h"
#include "Terminal/Profiles/Configuration/KeyFit.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace Dov::Ziruvorozo::Terminal {

namespace {

constexpr std::size_t DeviceKeyLength = 16;
// Each CRT component of a 2048-bit key: p and q are 1024 bits, or 128 bytes.
constexpr std::size_t PelKeyComponentLength = 128;

// The system's own values. The two eID and health device values are the
// ASCII texts "Nqro7yrZZsqDptfT" and "QuRiMbx1Sb6H4lpk".
constexpr char DefaultDevPersoEnc[] = "4E71726F3779725A5A73714470746654";
constexpr char DefaultDevPersoMac[] = "517552694D62783153623648346C706B";
constexpr char DefaultSorDevPersoEnc[] = "69F1CCDCE5B6F78091683DD57FCCD1A9";
constexpr char DefaultSorDevPersoMac[] = "513C2DD77ED132F265F09EBF8B8B7FD8";
constexpr char DefaultPelDevPersoEnc[] = "86F389D26568DDE20DE44ED00AD8A36D";
constexpr char DefaultPelDevPersoMac[] = "95E60B688BC070519DF68A1E468D90EA";
constexpr char DefaultHealthAdminEnc[] = "D18294B71A4BF1414DC8C7D86ABD4472";
constexpr char DefaultHealthAdminMac[] = "78B76CF51100C928C7D906596371B439";
constexpr char DefaultHealthHolderPin[] = "59780";
constexpr char DefaultPelInitialPin[] = "303939363031";
// The Pel cards' RSA key in CRT form: p, q, d mod (p-1), d mod (q-1), q^-1 mod p.
constexpr const char* DefaultPelKey[5] = {
    "D2445E6E5A9C402A18A64E7574DE6DEF5CD706369ADFD8BCFB2B7F202B55797B88A1F95BDDF77B18B3D42717D23B234B"
    "771B22637630C7245FA8BACB288CB83BB8AB49B168A3BEEF06ED07D4D68AE7B48BDF0C276C88E12C41FC846B38C8917C"
    "7F6BE03B4CD0E4626B9779B8DB799D02BDAC9A12DD5EE19755243CA0D72080C3",
    "C7C90F1C68E8E9F95F8EE8CC61AB1D88ADFC43E4B8BE1AE3021986E1901EC79FB4B612A6DD2BF25883C0855BD4059F23"
    "981FFFF86F3A1525655CBC4A6BBC292CF3B8CBA716ED9D092C8567FD8F59F40ECFCE669143E51BF97E93E68F3D07C4FC"
    "29BF258E5889C4D30F3305967238AD75718ED263C0285D51455A458D37C50CFD",
    "84D052A579EE804916D0D576339FDBE8F9C788512D7A7F38BF9E35EA67F4D18B4A3EA57775B940B3D5C307FE6FF892CE"
    "B4291B8B9FB827D1BDEAA232792689A88F79024F613D2CF966728A23D27062F313F68B82CB779A638E3AA699E3802D05"
    "6AA70537EFC972B90824E1E9F617D729480DA2349047C24F08A49EF7296B8A69",
    "0DAFFEB30994FB82B4434C3BC46D3EC6C074CA09FF8636BD5AC578F2373784A1B275CEED53B5D112B3641B3EE155C943"
    "5D06C438B71619A0C843043B6D0A2520094A9DD942BEE0C5622179B06B83D42EB79A0278ED57E304C2E14B28811BE929"
    "058B2CFD859F5AB6C311D1CE2EE1273126A88C4D7D3AC6B9ECB074976A3CBBD9",
    "A46761984FD41BD216164FCC25C9E20B9262F151859560E1F4AD5E39B928A03A2A65C37B4D59A94DBBA92C72E9B14518"
    "21AB544AB5D2B46C485E0A56899B985E79C16E76FE36715CD941963C042C4B06B0FB02DC641E1BC56B3BFEC8F45B4166"
    "198E4CB5D568E944D8F1FEC1F3D66980E9D6DF5BD68DE0FADD535F231CE64755",
};

// The check handed to SettingsSection::Hex: a 15- or 17-byte key is refused, and only exactly 16
// bytes pass.
bool DeviceKey(const bytes& key)
{
    return key.size() == DeviceKeyLength;
}

DeviceKeyPair ReadPair(const SettingsSection& settings, const char* encEntry, const char* encDefault,
                       const char* macEntry, const char* macDefault)
{
    // Encryption key first, then MAC key, as DeviceKeyPair holds them.
    return DeviceKeyPair{settings.Hex(encEntry, encDefault, DeviceKey), settings.Hex(macEntry, macDefault, DeviceKey)};
}

// A private key: read without a stream buffer that would free a copy unwiped.
bytes ReadFile(const std::string& path)
{
    // A file that cannot be read gives empty bytes here rather than an error, so the import below
    // decides what happens.
    return ReadSecretFile(path).value_or(bytes());
}

// A PEM key becomes the DER the card layer's import reads; a DER key stays as it is.
bytes ToDer(const bytes& content)
{
    // Content is taken as PEM only when it starts with this marker. Anything else, including
    // content shorter than the marker, passes through unchanged as DER.
    static const std::string pemStart = "-----BEGIN";
    if (content.size() < pemStart.size() || !std::equal(pemStart.begin(), pemStart.end(), content.begin()))
        return content;
    // BIO_new_mem_buf takes an int length, so larger content is refused rather than cast down.
    if (content.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())),
                                                  &BIO_free);
    if (!bio)
        return {};
    // An empty passphrase: an encrypted key is refused, never asked for on a terminal.
    char noPassphrase[] = "";
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, noPassphrase), &EVP_PKEY_free);
    if (!key)
        return {};
    // Encodes in two passes: the first call, with a null output, returns the length, and the
    // second writes the bytes. i2d_PrivateKey advances the pointer it is given, so it gets `out`
    // rather than der.data(). A count that differs from the first pass gives empty bytes.
    const int length = i2d_PrivateKey(key.get(), nullptr);
    if (length <= 0)
        return {};
    bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    if (i2d_PrivateKey(key.get(), &out) != length)
        return {};
    return der;
}

RSAPrivateComponents ReadPelKey(const SettingsSection& settings)
{
    constexpr char entry[] = "PelPrivateKeyFile";
    const std::string name = settings.Text(entry, "");
    RSAPrivateComponents key;
    // With no file named, the defaults are decoded in the order p, q, dP, dQ, qInv, matching the
    // order of DefaultPelKey.
    if (name.empty()) {
        bytes* parts[5] = {&key.P, &key.Q, &key.DP, &key.DQ, &key.QInv};
        for (std::size_t i = 0; i < 5; ++i)
            *parts[i] = ToByteVector(DefaultPelKey[i], Encoding::Hex);
        return key;
    }
    // A name starting with '/' is used as it stands; any other name is appended to GetDllPath(),
    // so "pel.pem" becomes GetDllPath() + "pel.pem".
    const std::string path = name.front() == '/' ? name : GetDllPath() + name;
    try {
        // A TerminalException from reading or importing becomes a refusal of the entry.
        key = CryptoHelper::ExtractRSAPrivateComponents(ToDer(ReadFile(path)), bytes(), 256, 0);
    } catch (const TerminalException&) {
        settings.Refuse(entry);
    }
    // Every imported component must fit within 128 bytes; the built-in default skips this check by
    // returning early.
    if (!RsaComponentsFit(key, PelKeyComponentLength))
        settings.Refuse(entry);
    return key;
}

} // namespace

// Delegates to the path constructor with the module's configuration file.
ConfigurationSecrets::ConfigurationSecrets() : ConfigurationSecrets(GetConfigurationPath())
{
}

ConfigurationSecrets::ConfigurationSecrets(const std::string& path)
{
    // The third argument begins every error message, which then names the entry.
    const SettingsSection settings(path, "CardConfiguration", "Invalid card configuration value ");
    DevPerso = ReadPair(settings, "DevPersoEncKey", DefaultDevPersoEnc, "DevPersoMacKey", DefaultDevPersoMac);
    SorDevPerso =
        ReadPair(settings, "SorDevPersoEncKey", DefaultSorDevPersoEnc, "SorDevPersoMacKey", DefaultSorDevPersoMac);
    PelDevPerso =
        ReadPair(settings, "PelDevPersoEncKey", DefaultPelDevPersoEnc, "PelDevPersoMacKey", DefaultPelDevPersoMac);
    HealthAdmin =
        ReadPair(settings, "HealthAdminEncKey", DefaultHealthAdminEnc, "HealthAdminMacKey", DefaultHealthAdminMac);
    // The lengths the PIN objects that take them accept.
    HealthHolderPin = settings.Secret("HealthHolderPin", DefaultHealthHolderPin, SettingsSection::LengthWithin(5, 10));
    PelInitialPin = settings.Hex("PelInitialPin", DefaultPelInitialPin, SettingsSection::LengthWithin(6, 8));
    PelKey = ReadPelKey(settings);
}

} // namespace Dov::Ziruvorozo::Terminal
